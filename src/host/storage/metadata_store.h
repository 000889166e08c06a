#pragma once

#include <optional>
#include <utility>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace vok::host {

// What vok-host knows besides the parts' content: the API keys (kept only as hashes), which key
// owns each domain, and each domain's releases with the one that is live.
class MetadataStore {
public:
    struct Release {
        qint64 number = 0; // counts up from 1 within a domain
        QByteArray bundleHash;
        QDateTime madeAt; // UTC
    };

    struct Key {
        qint64 id = 0;
        QString label;
        QDateTime madeAt; // UTC
        bool revoked = false;
    };

    // A client's request for a key, waiting for the operator's approval.
    struct KeyRequest {
        QString code; // what the client shows its user and the operator approves: "ABCD-EFGH"
        QString clientName;
        QString address;  // where it came from
        QDateTime madeAt; // UTC
        bool approved = false;
    };

    enum class KeyRequestState { unknown, wrongSecret, waiting, approved };

    struct Team {
        QString id;
        QString name;
    };

    // A task that one process at a time may run, wherever it runs (gc): who holds it, until
    // when.
    struct Lease {
        QString holder;
        QDateTime expires; // UTC
    };

    virtual ~MetadataStore() = default;

    // Keeps key (by its hash); gives its id. A key given twice is kept once.
    virtual qint64 addKey(const QString& key, const QString& label) = 0;
    // The id of key when it is kept and not revoked.
    virtual std::optional<qint64> keyId(const QString& key) const = 0;
    // False when no key has that id or it was revoked already.
    virtual bool revokeKey(qint64 id) = 0;
    // Every key kept (its label and dates, never the key), oldest first.
    virtual QList<Key> keys() const = 0;

    // The key that owns domain: the one that first made a release of it.
    virtual std::optional<qint64> domainOwner(const QString& domain) const = 0;
    // Makes bundleHash the live release of domain, as one change: the domain goes to keyId when
    // nobody owns it yet. Throws when another key owns it, unless the domain belongs to a team
    // (whose members all may publish it). Gives the release's number.
    virtual qint64 addRelease(const QString& domain, qint64 keyId,
                              const QByteArray& bundleHash) = 0;

    // Teams: keys that publish together, and the domains only a team may publish.
    virtual void addTeam(const Team& team) = 0;
    virtual QList<Team> teams() const = 0;
    // False when there is no such team or key.
    virtual bool addTeamMember(const QString& teamId, qint64 keyId) = 0;
    virtual QList<Team> teamsOf(qint64 keyId) const = 0;
    // Only members of teamId may publish domain from now on; false when there is no such team.
    virtual bool requireTeam(const QString& domain, const QString& teamId) = 0;
    // The team domain belongs to, if any.
    virtual std::optional<QString> requiredTeam(const QString& domain) const = 0;
    virtual std::optional<Release> liveRelease(const QString& domain) const = 0;
    // The domain's releases, newest first.
    virtual QList<Release> releases(const QString& domain) const = 0;
    // Makes an earlier release live again; false when the domain has no release of that number.
    virtual bool rollback(const QString& domain, qint64 number) = 0;
    // Every domain that has a live release, with that release.
    virtual QList<std::pair<QString, Release>> liveReleases() const = 0;

    // Keeps note that a bundle (by its BLAKE3 hash) was received for domain: a launch of it
    // may send its parts and finalize it.
    virtual void addBundle(const QString& domain, const QByteArray& bundleHash) = 0;
    virtual bool hasBundle(const QString& domain, const QByteArray& bundleHash) const = 0;
    // The bundles received for domain, newest first.
    virtual QList<QByteArray> bundles(const QString& domain) const = 0;
    // The bundles whose parts must stay: those of every release, and those received within
    // maxAge (a launch of them may be under way).
    virtual QList<QByteArray> keptBundles(qint64 maxAgeSeconds) const = 0;

    // Keeps a key request (its secret only as a hash).
    virtual void addKeyRequest(const KeyRequest& request, const QString& secret) = 0;
    // Where the request of that code stands for a client that knows secret; requests older
    // than maxAge count as unknown.
    virtual KeyRequestState keyRequestState(const QString& code, const QString& secret,
                                            qint64 maxAgeSeconds) const = 0;
    // False when no request waits under that code.
    virtual bool approveKeyRequest(const QString& code) = 0;
    // Hands the key out for an approved request, once: keeps key (by its hash) under the
    // request's client name and forgets the request, as one change. False when the request is
    // not (or no longer) approved.
    virtual bool collectKeyRequest(const QString& code, const QString& key) = 0;
    // The requests made within maxAge, oldest first.
    virtual QList<KeyRequest> keyRequests(qint64 maxAgeSeconds) const = 0;
    // How many requests address made within the last seconds.
    virtual int keyRequestsFrom(const QString& address, qint64 seconds) const = 0;

    // The hash of the admin page's token; none until one is made.
    virtual std::optional<QString> adminTokenHash() const = 0;
    virtual void setAdminTokenHash(const QString& hash) = 0;

    // Takes the lease of name for holder for the next seconds, in one step, unless another
    // holder's has not run out; holder takes its own again to extend it. Gives the lease as it
    // stands then: holder's when it was taken.
    virtual Lease takeLease(const QString& name, const QString& holder, qint64 seconds) = 0;
    // Gives the lease of name up, when holder holds it.
    virtual void dropLease(const QString& name, const QString& holder) = 0;

    // A number that changes whenever another process (a vok-host command) changed the
    // metadata, so a running service knows to read it again.
    virtual qint64 outsideChanges() const = 0;
};

} // namespace vok::host
