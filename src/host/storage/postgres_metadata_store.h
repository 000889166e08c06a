#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <QString>

#include "host/storage/metadata_rows.h"
#include "host/storage/metadata_store.h"

namespace vok::host {

class PostgresConnection;

// The metadata in a PostgreSQL database, shared by any number of vok-host instances and
// commands: it keeps what SqliteMetadataStore keeps and answers and refuses as it does. Opening
// it brings the database's tables up to the newest schema version. A release is one
// transaction that holds its domain's row, so that two instances finalizing one domain at once
// both record theirs, one after the other. A change made through another connection (another
// instance, a command) counts in outsideChanges() once its transaction commits: the server
// notifies a connection of the store's own, which also looks every few seconds in case a
// notification was lost with its connection. A server that cannot be reached throws
// StorageException; other failures, Exception.
//
// One connection serves every thread, a call at a time (as the SQLite store does): a call
// waits for the one under way.
class PostgresMetadataStore final : public MetadataStore {
public:
    // Connects to the database of a libpq connection URI (postgresql://…; a password in it is
    // used but never shown) and applies the schema versions it lacks. Throws StorageException
    // when the server cannot be reached.
    explicit PostgresMetadataStore(const QString& uri);
    ~PostgresMetadataStore() override;
    PostgresMetadataStore(const PostgresMetadataStore&) = delete;
    PostgresMetadataStore& operator=(const PostgresMetadataStore&) = delete;

    qint64 addKey(const QString& key, const QString& label) override;
    std::optional<qint64> keyId(const QString& key) const override;
    bool revokeKey(qint64 id) override;
    QList<Key> keys() const override;
    std::optional<qint64> domainOwner(const QString& domain) const override;
    qint64 addRelease(const QString& domain, qint64 keyId, const QByteArray& bundleHash) override;
    void addTeam(const Team& team) override;
    QList<Team> teams() const override;
    bool addTeamMember(const QString& teamId, qint64 keyId) override;
    QList<Team> teamsOf(qint64 keyId) const override;
    bool requireTeam(const QString& domain, const QString& teamId) override;
    std::optional<QString> requiredTeam(const QString& domain) const override;
    std::optional<Release> liveRelease(const QString& domain) const override;
    QList<Release> releases(const QString& domain) const override;
    bool rollback(const QString& domain, qint64 number) override;
    QList<std::pair<QString, Release>> liveReleases() const override;
    void addBundle(const QString& domain, const QByteArray& bundleHash) override;
    bool hasBundle(const QString& domain, const QByteArray& bundleHash) const override;
    QList<QByteArray> bundles(const QString& domain) const override;
    QList<QByteArray> keptBundles(qint64 maxAgeSeconds) const override;
    qint64 outsideChanges() const override;
    void addKeyRequest(const KeyRequest& request, const QString& secret) override;
    KeyRequestState keyRequestState(const QString& code, const QString& secret,
                                    qint64 maxAgeSeconds) const override;
    bool approveKeyRequest(const QString& code) override;
    bool collectKeyRequest(const QString& code, const QString& key) override;
    QList<KeyRequest> keyRequests(qint64 maxAgeSeconds) const override;
    int keyRequestsFrom(const QString& address, qint64 seconds) const override;
    std::optional<QString> adminTokenHash() const override;
    void setAdminTokenHash(const QString& hash) override;
    Lease takeLease(const QString& name, const QString& holder, qint64 seconds) override;
    void dropLease(const QString& name, const QString& holder) override;

    // Adds the rows that are not here yet as they are (ids and numbers kept), as one change;
    // a row that is here already is left as it is, so that adding the same rows again changes
    // nothing. Gives the number of rows added. Throws Exception, adding nothing, when a key
    // here has the id of another one there: the rows are of another service's metadata.
    qsizetype addRows(const MetadataRows& rows);

    // The schema versions that opening the store applied; none when the database was up to
    // date.
    const QList<int>& appliedVersions() const { return m_applied; }

private:
    qint64 keepKey(const QString& key, const QString& label);
    // The listener's loop: notifications, and a look at the count of changes now and then.
    void listen();

    std::unique_ptr<PostgresConnection> m_connection;
    mutable std::mutex m_mutex;
    QList<int> m_applied;

    std::unique_ptr<PostgresConnection> m_listener;
    std::atomic<qint64> m_changes{0};
    std::atomic<bool> m_stopping{false};
    int m_wake = -1; // an eventfd that ends the listener's wait
    std::thread m_listenerThread;
};

} // namespace vok::host
