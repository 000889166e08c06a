#pragma once

#include <mutex>
#include <utility>

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include "host/admin/sign_in_throttle.h"
#include "host/protocol/api_base_url.h"

namespace vok::host {

class LiveSites;
class MetadataStore;
class PartStore;
class ReleaseTrees;

// One request to the admin pages, as the HTTP side read it.
struct AdminRequest {
    QByteArray method; // GET or POST
    QString path;      // "/admin", "/admin/login", "/admin/key-requests/ABCD-EFGH"
    QByteArray cookie; // the Cookie header
    QByteArray origin; // the Origin header, which browsers send with every form
    QByteArray form;   // a POST's body, application/x-www-form-urlencoded
    QByteArray host;   // the Host header
    QString address;   // the client's address
};

struct AdminResponse {
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers; // besides the page's own
};

// The admin pages of vok-host, behind its admin token: key requests to approve, the keys, the
// sites with their releases to roll back to, the teams. A token typed into the sign-in form
// opens a session (a cookie of its own for the admin pages, strict same-site); every form must
// come from the pages' own origin. Wrong tokens are throttled per client address.
class AdminConsole {
public:
    static constexpr qint64 kSessionSeconds = 12 * 3600;

    AdminConsole(MetadataStore& metadata, LiveSites& sites, const PartStore& parts,
                 ReleaseTrees* trees);
    // Where the pages are reached, once that is known: forms from anywhere else are refused.
    // Over HTTPS, the session cookie says so.
    void setBaseUrl(const ApiBaseUrl& baseUrl);

    // A new admin token: kept as its hash, which closes every session opened with the old one.
    static QString makeToken(MetadataStore& metadata);

    static bool handles(const QString& path);
    AdminResponse handle(const AdminRequest& request);

    // The headers every admin page goes with: no caching, no framing, nothing loaded from
    // elsewhere.
    static QList<std::pair<QByteArray, QByteArray>> pageHeaders();

private:
    struct Session {
        QDateTime expires;
        QString tokenHash; // the token it was opened with: a new token closes it
    };

    bool signedIn(const AdminRequest& request);
    AdminResponse signIn(const AdminRequest& request);
    AdminResponse dashboard(const QString& notice = {});
    AdminResponse keyRequestPage(const QString& code, const QString& notice = {});
    AdminResponse signInPage(const QString& next, const QString& problem = {}, int status = 200);
    AdminResponse act(const AdminRequest& request);
    AdminResponse redirect(const QString& to,
                           const QList<std::pair<QByteArray, QByteArray>>& extra = {});
    QString rollback(const QString& domain, qint64 number);

    MetadataStore& m_metadata;
    LiveSites& m_sites;
    const PartStore& m_parts;
    ReleaseTrees* m_trees;
    ApiBaseUrl m_baseUrl;

    std::mutex m_mutex;
    QHash<QString, Session> m_sessions; // by the hash of the cookie's value
    SignInThrottle m_throttle;
};

} // namespace vok::host
