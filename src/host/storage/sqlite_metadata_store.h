#pragma once

#include <mutex>

#include <QString>

#include "host/storage/metadata_rows.h"
#include "host/storage/metadata_store.h"

struct sqlite3;

namespace vok::host {

// The metadata in one SQLite database file, for a service on one machine. Every change is one
// transaction, and the file is written ahead (WAL) and synced, so a killed service finds it as
// the last change left it. Readers in other processes (a vok-host command beside a running
// service) see each change once it is committed. A full disk throws StorageFullException; a file
// that cannot be read or written, StorageException.
class SqliteMetadataStore final : public MetadataStore {
public:
    // Opens or makes the database at path. Throws FileSystemException when it cannot.
    explicit SqliteMetadataStore(const QString& path);
    ~SqliteMetadataStore() override;
    SqliteMetadataStore(const SqliteMetadataStore&) = delete;
    SqliteMetadataStore& operator=(const SqliteMetadataStore&) = delete;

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

    // How a key is kept: the hex of its SHA-256.
    static QString keyHash(const QString& key);

    // Whether the database file was removed or replaced since it was opened. Writes then throw
    // MetadataGoneException instead of going to a file that nobody opens again; reads go on
    // from the file as it was.
    bool moved() const;
    // Whether the database knows nothing that was ever published (no bundle, no domain): a new
    // one, or one made anew in place of a lost one.
    bool isBlank() const;
    // Writes the database as one committed state of it to a new file at path, with this file's
    // mode and owner, while other connections (a running service) go on reading and writing.
    // The copy is one file, with no write-ahead log beside it. Throws StorageException.
    void backupTo(const QString& path) const;
    // Every row, as one committed state of the database.
    MetadataRows rows() const;

private:
    class Statement;
    // Sets the connection up and makes the tables that are missing.
    void setUp();
    void execute(const char* sql) const;
    // Ends the transaction under way, if a failure did not end it already.
    void abandonTransaction() const noexcept;
    // Throws MetadataGoneException when the file was removed or replaced.
    void ensureInPlace() const;

    QString m_path;
    sqlite3* m_db = nullptr;
    // One connection serves every thread: each call has it to itself, so that a transaction
    // holds only its own statements.
    mutable std::recursive_mutex m_mutex;
};

} // namespace vok::host
