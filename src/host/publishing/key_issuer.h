#pragma once

#include <QByteArray>
#include <QString>

#include "host/publishing/publication_service.h"

namespace vok::host {

class MetadataStore;

// Hands out API keys to clients that ask for one: a request gets a code that the client shows
// its user and the operator approves (on the admin page or with `vok-host keys approve CODE`),
// and a secret with which the client then collects the key, once.
class KeyIssuer {
public:
    struct Limits {
        int requestsPerAddress = 10; // within ten minutes
        qint64 maxAgeSeconds = 3600; // a request not collected by then is gone
    };

    // The answer to one poll: a status and its plain-text body; status 0 while the request
    // waits for approval (the caller asks again, and answers 408 in the end).
    struct PollAnswer {
        int status = 0;
        QByteArray body;
    };

    KeyIssuer(MetadataStore& metadata, Limits limits);

    // POST /api/0/request-key with body {1: the client's name}, from address. approvalBase is
    // the API's base URL, which the approval page's address starts with.
    ApiAnswer request(const QByteArray& body, const QString& address, const QString& approvalBase);
    // GET of the poll path of code with the secret.
    PollAnswer poll(const QString& code, const QString& secret);

    static QString pollPath(const QString& code);
    static QString approvalPath(const QString& code);
    // A new API key: 32 random bytes, base64url, after "vok_".
    static QString newKey();
    // "ABCD-EFGH" from letters and digits that are hard to mistake for one another.
    static QString newCode();
    static bool isCode(const QString& text);

    const Limits& limits() const { return m_limits; }

private:
    // The poll of a well-formed code: the key once the request is approved.
    PollAnswer collect(const QString& code, const QString& secret);

    MetadataStore& m_metadata;
    Limits m_limits;
};

} // namespace vok::host
