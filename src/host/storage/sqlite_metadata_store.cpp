/*
 * Keeps the host's keys, domains, releases, bundles, teams, key requests and leases in one SQLite
 * file over a single connection. A typical method takes m_mutex, prepares a Statement, binds its
 * values, steps it and reads the columns; failures of SQLite leave through fail as exceptions.
 * Methods call one another, and Statement::step calls moved, while the lock is held, so the mutex
 * has to be one that its owner can lock again. Changes that span several tables run from BEGIN
 * IMMEDIATE to COMMIT or abandonTransaction. Times are stored as UTC text of fixed width, which
 * lets SQL compare them as strings.
 */
#include "host/storage/sqlite_metadata_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "host/storage/file_copy.h"
#include "host/storage/secret_hash.h"
#include "host/storage/storage_exception.h"
#include "util/errors.h"

namespace vok::host {

namespace {

// The failure of the last call on db, by its kind: a full disk and a file that cannot be read or
// written are the storage's failures (a client is told so, the log names the file); anything
// else is a failure of the metadata itself.
[[noreturn]] void fail(sqlite3* db, const QString& path) {
    // Copied before anything else, since the next call on db may replace the message. Extended
    // result codes are not switched on, so sqlite3_errcode gives the primary code and the various
    // I/O errors all arrive as SQLITE_IOERR.
    const QString reason = QString::fromUtf8(sqlite3_errmsg(db));
    switch (sqlite3_errcode(db)) {
    case SQLITE_FULL:
        throw StorageFullException(QStringLiteral("No room left for the metadata"), path, reason);
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        throw StorageException(QStringLiteral("Cannot use the metadata database"), path, reason);
    default:
        throw Exception(QStringLiteral("Metadata: ") + reason);
    }
}

} // namespace

// One prepared statement, its values bound by position; finalised when it goes. A statement
// that writes runs only while the database file is still the one the store opened.
class SqliteMetadataStore::Statement {
public:
    Statement(const SqliteMetadataStore& store, const char* sql) : m_store(store) {
        if (sqlite3_prepare_v2(store.m_db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            fail(m_store.m_db, m_store.m_path);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Positions count from 1 here, while the columns read by integer, text and blob count from 0.
    Statement& bind(int index, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy: utf8 is gone when bind returns, before
        // step reads the value.
        check(sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, const QByteArray& bytes) {
        check(sqlite3_bind_blob(m_statement, index, bytes.constData(), int(bytes.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, qint64 number) {
        check(sqlite3_bind_int64(m_statement, index, number));
        return *this;
    }
    // Steps once: true while a row is there to read.
    bool step() {
        // Asked before each step of a writing statement, as a write to a file removed or replaced
        // under the open handle could succeed and still be lost. Reads go on without the check.
        if (!sqlite3_stmt_readonly(m_statement))
            m_store.ensureInPlace();
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW)
            return true;
        if (result != SQLITE_DONE)
            fail(m_store.m_db, m_store.m_path);
        return false;
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    // The pointer SQLite gives is valid only until the next step or the end of the statement, so
    // text and blob return copies. A NULL column reads as an empty string.
    QString text(int column) const {
        return QString::fromUtf8(
            reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column)),
            sqlite3_column_bytes(m_statement, column));
    }
    QByteArray blob(int column) const {
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(m_statement, column)),
                          sqlite3_column_bytes(m_statement, column));
    }

private:
    void check(int result) {
        if (result != SQLITE_OK)
            fail(m_store.m_db, m_store.m_path);
    }

    // The statement uses the store's connection, so it must be gone before the store closes it:
    // sqlite3_close refuses while statements are open.
    const SqliteMetadataStore& m_store;
    sqlite3_stmt* m_statement = nullptr;
};

namespace {

QString nowText() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

} // namespace

SqliteMetadataStore::SqliteMetadataStore(const QString& path) : m_path(path) {
    if (sqlite3_open_v2(path.toUtf8().constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite mostly hands out a handle even when opening fails, and the reason is read from it
        // before it is closed. The handle is null when there was no memory for one, which
        // sqlite3_close accepts.
        const QString reason = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
        sqlite3_close(m_db);
        m_db = nullptr;
        throw FileSystemException(QStringLiteral("Cannot open the metadata database"), path,
                                  reason);
    }
    // A command beside a running service waits for its turn instead of failing at once.
    sqlite3_busy_timeout(m_db, 5000);
    try {
        setUp();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the connection is
        // closed here.
        sqlite3_close(m_db);
        throw;
    }
}

void SqliteMetadataStore::setUp() {
    // Run at each opening: WAL mode stays with the file, but synchronous and foreign_keys belong
    // to the connection and would otherwise have their defaults. WAL lets readers work beside a
    // writer; FULL syncs the log at each commit, so that a release reported as made survives a
    // power cut.
    execute("PRAGMA journal_mode = WAL");
    execute("PRAGMA synchronous = FULL");
    execute("PRAGMA foreign_keys = ON");
    // IF NOT EXISTS lets this run on a file that is set up already, but it does not alter a table
    // that is there: a new column would need a step of its own.
    execute("CREATE TABLE IF NOT EXISTS api_keys ("
            " id INTEGER PRIMARY KEY,"
            " hash TEXT NOT NULL UNIQUE,"
            " label TEXT NOT NULL,"
            " created TEXT NOT NULL,"
            " revoked TEXT)");
    execute("CREATE TABLE IF NOT EXISTS domains ("
            " name TEXT PRIMARY KEY,"
            " owner INTEGER NOT NULL REFERENCES api_keys(id),"
            " live INTEGER)");
    execute("CREATE TABLE IF NOT EXISTS releases ("
            " domain TEXT NOT NULL REFERENCES domains(name),"
            " number INTEGER NOT NULL,"
            " bundle_hash BLOB NOT NULL,"
            " made TEXT NOT NULL,"
            " PRIMARY KEY (domain, number))");
    execute("CREATE TABLE IF NOT EXISTS settings ("
            " name TEXT PRIMARY KEY,"
            " value TEXT NOT NULL)");
    execute("CREATE TABLE IF NOT EXISTS teams ("
            " id TEXT PRIMARY KEY,"
            " name TEXT NOT NULL)");
    execute("CREATE TABLE IF NOT EXISTS team_members ("
            " team TEXT NOT NULL REFERENCES teams(id),"
            " key INTEGER NOT NULL REFERENCES api_keys(id),"
            " PRIMARY KEY (team, key))");
    // domain has no REFERENCES, so a team can be required for a domain before anyone has released
    // to it.
    execute("CREATE TABLE IF NOT EXISTS team_domains ("
            " domain TEXT PRIMARY KEY,"
            " team TEXT NOT NULL REFERENCES teams(id))");
    execute("CREATE TABLE IF NOT EXISTS key_requests ("
            " code TEXT PRIMARY KEY,"
            " secret_hash TEXT NOT NULL,"
            " client TEXT NOT NULL,"
            " address TEXT NOT NULL,"
            " made TEXT NOT NULL,"
            " approved INTEGER NOT NULL DEFAULT 0)");
    execute("CREATE TABLE IF NOT EXISTS bundles ("
            " domain TEXT NOT NULL,"
            " hash BLOB NOT NULL,"
            " received TEXT NOT NULL,"
            " PRIMARY KEY (domain, hash))");
    execute("CREATE TABLE IF NOT EXISTS leases ("
            " name TEXT PRIMARY KEY,"
            " holder TEXT NOT NULL,"
            " expires TEXT NOT NULL)");
}

SqliteMetadataStore::~SqliteMetadataStore() {
    sqlite3_close(m_db);
}

void SqliteMetadataStore::execute(const char* sql) const {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(m_db, m_path);
}

// Called in catch blocks before the rethrow, so it throws nothing and ignores the result of the
// ROLLBACK.
void SqliteMetadataStore::abandonTransaction() const noexcept {
    // SQLite rolls a transaction back by itself after some failures (a full disk, an I/O
    // error): a ROLLBACK then fails, and its error must not hide the one that matters.
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool SqliteMetadataStore::moved() const {
    const std::lock_guard lock(m_mutex);
    int moved = 0;
    return sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved != 0;
}

void SqliteMetadataStore::ensureInPlace() const {
    if (moved())
        throw MetadataGoneException(
            QStringLiteral("The service's database %1 was removed or replaced while vok-host "
                           "ran; restore it and restart vok-host")
                .arg(QFileInfo(m_path).fileName()),
            m_path, QStringLiteral("the open database file is no longer at its path"));
}

bool SqliteMetadataStore::isBlank() const {
    const std::lock_guard lock(m_mutex);
    // Keys, teams and settings do not count: a database with keys but no bundle or domain is still
    // blank. LIMIT 1 stops at the first row found.
    Statement find(*this, "SELECT 1 FROM bundles UNION ALL SELECT 1 FROM domains LIMIT 1");
    return !find.step();
}

// Copies the open database into a new file with SQLite's backup interface. O_EXCL makes an
// existing path fail before anything is touched, so a file already there is neither overwritten
// nor removed. Once the file is made, a failure of the copying goes through abandon, which closes
// and deletes the unfinished copy and throws.
void SqliteMetadataStore::backupTo(const QString& path) const {
    // Made here first, so that the copy (hashes of keys and tokens) is never readable by others
    // before it has the mode of the original.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StorageException(QStringLiteral("Cannot create the copy of the metadata"), path,
                               lastSystemError());
    ::close(fd);
    sqlite3* copy = nullptr;
    const auto abandon = [&copy, &path](const QString& reason) {
        sqlite3_close(copy);
        QFile::remove(path);
        throw StorageException(QStringLiteral("Cannot copy the metadata database"), path, reason);
    };
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &copy, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK)
        abandon(copy ? QString::fromUtf8(sqlite3_errmsg(copy)) : QString());
    {
        const std::lock_guard lock(m_mutex);
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", m_db, "main");
        if (!backup)
            abandon(QString::fromUtf8(sqlite3_errmsg(copy)));
        // Every page in one step, within one read transaction: the copy is the state of the
        // last commit before it, whatever is written meanwhile. A writer that holds the file
        // for a moment (a checkpoint) is waited for.
        int result = SQLITE_OK;
        // 200 tries with 25 ms between them wait about 5 seconds, as long as the busy timeout of
        // the store's own connection. -1 asks for all the pages left, so success is SQLITE_DONE
        // and not SQLITE_OK.
        for (int tries = 0; tries < 200; ++tries) {
            result = sqlite3_backup_step(backup, -1);
            if (result != SQLITE_BUSY && result != SQLITE_LOCKED)
                break;
            sqlite3_sleep(25);
        }
        // Finished whatever the result, because copy cannot be closed while a backup into it is
        // open; result is kept for the test below.
        sqlite3_backup_finish(backup);
        if (result != SQLITE_DONE)
            abandon(QString::fromUtf8(sqlite3_errstr(result)));
    }
    if (sqlite3_close(copy) != SQLITE_OK)
        abandon(QString::fromUtf8(sqlite3_errmsg(copy)));
    FileCopy::takeAttributes(m_path, path);
}

QString SqliteMetadataStore::keyHash(const QString& key) {
    return secretHash(key);
}

// Stores the key's hash, not the key. A key that is there already keeps its id, label and
// revocation, and the call gives that id.
qint64 SqliteMetadataStore::addKey(const QString& key, const QString& label) {
    const std::lock_guard lock(m_mutex);
    Statement insert(*this, "INSERT INTO api_keys (hash, label, created) VALUES (?, ?, ?) "
                            "ON CONFLICT (hash) DO NOTHING");
    insert.bind(1, keyHash(key)).bind(2, label).bind(3, nowText()).step();
    // Looked up instead of taken from sqlite3_last_insert_rowid, which an insert that did nothing
    // leaves at an earlier row.
    Statement find(*this, "SELECT id FROM api_keys WHERE hash = ?");
    find.bind(1, keyHash(key));
    if (!find.step())
        throw Exception(QStringLiteral("Metadata: the key was not kept"));
    return find.integer(0);
}

std::optional<qint64> SqliteMetadataStore::keyId(const QString& key) const {
    const std::lock_guard lock(m_mutex);
    Statement find(*this, "SELECT id FROM api_keys WHERE hash = ? AND revoked IS NULL");
    find.bind(1, keyHash(key));
    if (!find.step())
        return std::nullopt;
    return find.integer(0);
}

bool SqliteMetadataStore::revokeKey(qint64 id) {
    const std::lock_guard lock(m_mutex);
    // revoked IS NULL keeps the time of the first revocation; a second call changes no row and
    // gives false, as does an unknown id.
    Statement revoke(*this, "UPDATE api_keys SET revoked = ? WHERE id = ? AND revoked IS NULL");
    revoke.bind(1, nowText()).bind(2, id).step();
    // Counts the rows of the last write on the connection, so it has to be read before the lock is
    // let go.
    return sqlite3_changes(m_db) > 0;
}

QList<MetadataStore::Key> SqliteMetadataStore::keys() const {
    const std::lock_guard lock(m_mutex);
    Statement list(*this,
                   "SELECT id, label, created, revoked IS NOT NULL FROM api_keys ORDER BY id");
    QList<Key> found;
    while (list.step())
        found.append({list.integer(0), list.text(1),
                      QDateTime::fromString(list.text(2), Qt::ISODateWithMs),
                      list.integer(3) != 0});
    return found;
}

std::optional<qint64> SqliteMetadataStore::domainOwner(const QString& domain) const {
    const std::lock_guard lock(m_mutex);
    Statement find(*this, "SELECT owner FROM domains WHERE name = ?");
    find.bind(1, domain);
    if (!find.step())
        return std::nullopt;
    return find.integer(0);
}

// Claims the domain if it is free, adds a release with the next number and sets it live, all or
// nothing. The first release of a domain gets COALESCE(NULL, 0) + 1 = 1. With releases 1 to 3 and
// live set back to 1, the next is 4, so release 2 is not overwritten.
qint64 SqliteMetadataStore::addRelease(const QString& domain, qint64 keyId,
                                       const QByteArray& bundleHash) {
    const std::lock_guard lock(m_mutex);
    // Taken for writing at once, so that two services or commands never both see the domain
    // free.
    execute("BEGIN IMMEDIATE");
    try {
        // Does nothing for a domain that has an owner, so the first key stays the owner. For a
        // free domain, a keyId missing from api_keys breaks the foreign key and throws.
        Statement claim(*this, "INSERT INTO domains (name, owner) VALUES (?, ?) "
                               "ON CONFLICT (name) DO NOTHING");
        claim.bind(1, domain).bind(2, keyId).step();
        // Ownership is tested after the claim, so the key that just claimed the domain passes.
        // Where a team is required, the owner no longer decides.
        if (domainOwner(domain) != keyId && !requiredTeam(domain))
            throw Exception(QStringLiteral("%1 belongs to another API key").arg(domain));
        Statement next(*this, "SELECT COALESCE(MAX(number), 0) + 1 FROM releases WHERE domain = ?");
        next.bind(1, domain).step();
        const qint64 number = next.integer(0);
        Statement add(*this, "INSERT INTO releases (domain, number, bundle_hash, made) "
                             "VALUES (?, ?, ?, ?)");
        add.bind(1, domain).bind(2, number).bind(3, bundleHash).bind(4, nowText()).step();
        Statement live(*this, "UPDATE domains SET live = ? WHERE name = ?");
        live.bind(1, number).bind(2, domain).step();
        execute("COMMIT");
        return number;
    } catch (...) {
        abandonTransaction();
        throw;
    }
}

std::optional<MetadataStore::Release>
SqliteMetadataStore::liveRelease(const QString& domain) const {
    const std::lock_guard lock(m_mutex);
    // A live of NULL joins with no release, so a domain without a live release gives nullopt like
    // an unknown one.
    Statement find(*this, "SELECT r.number, r.bundle_hash, r.made FROM domains d "
                          "JOIN releases r ON r.domain = d.name AND r.number = d.live "
                          "WHERE d.name = ?");
    find.bind(1, domain);
    if (!find.step())
        return std::nullopt;
    return Release{find.integer(0), find.blob(1),
                   QDateTime::fromString(find.text(2), Qt::ISODateWithMs)};
}

QList<MetadataStore::Release> SqliteMetadataStore::releases(const QString& domain) const {
    const std::lock_guard lock(m_mutex);
    Statement list(*this, "SELECT number, bundle_hash, made FROM releases WHERE domain = ? "
                          "ORDER BY number DESC");
    list.bind(1, domain);
    QList<Release> found;
    while (list.step())
        found.append({list.integer(0), list.blob(1),
                      QDateTime::fromString(list.text(2), Qt::ISODateWithMs)});
    return found;
}

// Moves live to another release and deletes nothing, so it goes forward as well as back. An
// unknown domain or number matches no row and gives false; the number that is live already gives
// true, since SQLite counts a matched row even if its value stays the same.
bool SqliteMetadataStore::rollback(const QString& domain, qint64 number) {
    const std::lock_guard lock(m_mutex);
    Statement live(*this, "UPDATE domains SET live = ? WHERE name = ? AND EXISTS "
                          "(SELECT 1 FROM releases WHERE domain = ? AND number = ?)");
    live.bind(1, number).bind(2, domain).bind(3, domain).bind(4, number).step();
    return sqlite3_changes(m_db) > 0;
}

QList<std::pair<QString, MetadataStore::Release>> SqliteMetadataStore::liveReleases() const {
    const std::lock_guard lock(m_mutex);
    Statement list(*this, "SELECT d.name, r.number, r.bundle_hash, r.made FROM domains d "
                          "JOIN releases r ON r.domain = d.name AND r.number = d.live");
    QList<std::pair<QString, Release>> found;
    while (list.step())
        found.append(
            {list.text(0), Release{list.integer(1), list.blob(2),
                                   QDateTime::fromString(list.text(3), Qt::ISODateWithMs)}});
    return found;
}

// A bundle received again gets a new time, which puts it first in bundles and starts its age in
// keptBundles anew.
void SqliteMetadataStore::addBundle(const QString& domain, const QByteArray& bundleHash) {
    const std::lock_guard lock(m_mutex);
    Statement add(*this, "INSERT INTO bundles (domain, hash, received) VALUES (?, ?, ?) "
                         "ON CONFLICT (domain, hash) DO UPDATE SET received = excluded.received");
    add.bind(1, domain).bind(2, bundleHash).bind(3, nowText()).step();
}

bool SqliteMetadataStore::hasBundle(const QString& domain, const QByteArray& bundleHash) const {
    const std::lock_guard lock(m_mutex);
    Statement find(*this, "SELECT 1 FROM bundles WHERE domain = ? AND hash = ?");
    find.bind(1, domain).bind(2, bundleHash);
    return find.step();
}

QList<QByteArray> SqliteMetadataStore::bundles(const QString& domain) const {
    const std::lock_guard lock(m_mutex);
    Statement list(*this, "SELECT hash FROM bundles WHERE domain = ? ORDER BY received DESC");
    list.bind(1, domain);
    QList<QByteArray> found;
    while (list.step())
        found.append(list.blob(0));
    return found;
}

void SqliteMetadataStore::addTeam(const Team& team) {
    const std::lock_guard lock(m_mutex);
    Statement add(*this, "INSERT INTO teams (id, name) VALUES (?, ?) "
                         "ON CONFLICT (id) DO UPDATE SET name = excluded.name");
    add.bind(1, team.id).bind(2, team.name).step();
}

QList<MetadataStore::Team> SqliteMetadataStore::teams() const {
    const std::lock_guard lock(m_mutex);
    Statement list(*this, "SELECT id, name FROM teams ORDER BY id");
    QList<Team> found;
    while (list.step())
        found.append({list.text(0), list.text(1)});
    return found;
}

bool SqliteMetadataStore::addTeamMember(const QString& teamId, qint64 keyId) {
    const std::lock_guard lock(m_mutex);
    // The SELECT yields a row only if the team exists and the key exists and is not revoked;
    // otherwise nothing is inserted and no foreign key error arises.
    Statement add(*this, "INSERT INTO team_members (team, key) SELECT t.id, k.id FROM teams t, "
                         "api_keys k WHERE t.id = ? AND k.id = ? AND k.revoked IS NULL "
                         "ON CONFLICT DO NOTHING");
    add.bind(1, teamId).bind(2, keyId).step();
    // Asked separately, as a key that was a member before changes no row but must give true.
    Statement find(*this, "SELECT 1 FROM team_members WHERE team = ? AND key = ?");
    find.bind(1, teamId).bind(2, keyId);
    return find.step();
}

QList<MetadataStore::Team> SqliteMetadataStore::teamsOf(qint64 keyId) const {
    const std::lock_guard lock(m_mutex);
    Statement list(*this, "SELECT t.id, t.name FROM teams t JOIN team_members m ON m.team = t.id "
                          "WHERE m.key = ? ORDER BY t.id");
    list.bind(1, keyId);
    QList<Team> found;
    while (list.step())
        found.append({list.text(0), list.text(1)});
    return found;
}

bool SqliteMetadataStore::requireTeam(const QString& domain, const QString& teamId) {
    const std::lock_guard lock(m_mutex);
    // An unknown team selects no row, so the domain keeps the team it had and the result is false.
    // The WHERE also keeps SQLite from reading ON CONFLICT as the ON of a join.
    Statement require(*this,
                      "INSERT INTO team_domains (domain, team) SELECT ?, id FROM teams "
                      "WHERE id = ? ON CONFLICT (domain) DO UPDATE SET team = excluded.team");
    require.bind(1, domain).bind(2, teamId).step();
    return sqlite3_changes(m_db) > 0;
}

std::optional<QString> SqliteMetadataStore::requiredTeam(const QString& domain) const {
    const std::lock_guard lock(m_mutex);
    Statement find(*this, "SELECT team FROM team_domains WHERE domain = ?");
    find.bind(1, domain);
    if (!find.step())
        return std::nullopt;
    return find.text(0);
}

namespace {

// The oldest time still within the given age, in nowText's format: at 12:00:30.000Z, 30 seconds
// give 12:00:00.000Z, and a row made at exactly that moment still passes made >= ?.
QString ageLimit(qint64 seconds) {
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODateWithMs);
}

} // namespace

void SqliteMetadataStore::addKeyRequest(const KeyRequest& request, const QString& secret) {
    const std::lock_guard lock(m_mutex);
    // Requests nobody approved or collected within a day are forgotten.
    Statement forget(*this, "DELETE FROM key_requests WHERE made < ?");
    forget.bind(1, ageLimit(24 * 3600)).step();
    // No ON CONFLICT here: a code that is in use breaks the primary key and throws, instead of
    // replacing another client's request.
    Statement add(*this, "INSERT INTO key_requests (code, secret_hash, client, address, made) "
                         "VALUES (?, ?, ?, ?, ?)");
    add.bind(1, request.code)
        .bind(2, keyHash(secret))
        .bind(3, request.clientName)
        .bind(4, request.address)
        .bind(5, nowText())
        .step();
}

// A request that is too old looks the same as one that does not exist, even if it was approved.
// The secret is compared before the approval is looked at, so a caller with a wrong one learns
// nothing of the state.
MetadataStore::KeyRequestState SqliteMetadataStore::keyRequestState(const QString& code,
                                                                    const QString& secret,
                                                                    qint64 maxAgeSeconds) const {
    const std::lock_guard lock(m_mutex);
    Statement find(*this, "SELECT secret_hash, approved FROM key_requests "
                          "WHERE code = ? AND made >= ?");
    find.bind(1, code).bind(2, ageLimit(maxAgeSeconds));
    if (!find.step())
        return KeyRequestState::unknown;
    if (!sameHash(find.text(0).toLatin1(), secretHash(secret).toLatin1()))
        return KeyRequestState::wrongSecret;
    return find.integer(1) != 0 ? KeyRequestState::approved : KeyRequestState::waiting;
}

bool SqliteMetadataStore::approveKeyRequest(const QString& code) {
    const std::lock_guard lock(m_mutex);
    Statement approve(*this, "UPDATE key_requests SET approved = 1 WHERE code = ?");
    approve.bind(1, code).step();
    return sqlite3_changes(m_db) > 0;
}

// Turns an approved request into an API key labelled with the client's name. The request is
// deleted in the same transaction that adds the key, so it can be collected only once, and a
// failure keeps it for another try. The secret plays no part here; keyRequestState is what
// compares it.
bool SqliteMetadataStore::collectKeyRequest(const QString& code, const QString& key) {
    const std::lock_guard lock(m_mutex);
    execute("BEGIN IMMEDIATE");
    try {
        Statement find(*this, "SELECT client FROM key_requests WHERE code = ? AND approved = 1");
        find.bind(1, code);
        if (!find.step()) {
            execute("ROLLBACK");
            return false;
        }
        const QString client = find.text(0);
        Statement forget(*this, "DELETE FROM key_requests WHERE code = ?");
        forget.bind(1, code).step();
        // addKey locks m_mutex again and writes within this transaction, as it uses the same
        // connection.
        addKey(key, client);
        execute("COMMIT");
        return true;
    } catch (...) {
        abandonTransaction();
        throw;
    }
}

QList<MetadataStore::KeyRequest> SqliteMetadataStore::keyRequests(qint64 maxAgeSeconds) const {
    const std::lock_guard lock(m_mutex);
    Statement list(*this, "SELECT code, client, address, made, approved FROM key_requests "
                          "WHERE made >= ? ORDER BY made");
    list.bind(1, ageLimit(maxAgeSeconds));
    QList<KeyRequest> found;
    while (list.step())
        found.append({list.text(0), list.text(1), list.text(2),
                      QDateTime::fromString(list.text(3), Qt::ISODateWithMs),
                      list.integer(4) != 0});
    return found;
}

int SqliteMetadataStore::keyRequestsFrom(const QString& address, qint64 seconds) const {
    const std::lock_guard lock(m_mutex);
    Statement count(*this, "SELECT COUNT(*) FROM key_requests WHERE address = ? AND made >= ?");
    count.bind(1, address).bind(2, ageLimit(seconds));
    // COUNT gives one row even when nothing matches, so the result of step needs no test.
    count.step();
    return int(count.integer(0));
}

std::optional<QString> SqliteMetadataStore::adminTokenHash() const {
    const std::lock_guard lock(m_mutex);
    Statement find(*this, "SELECT value FROM settings WHERE name = 'admin_token_hash'");
    if (!find.step())
        return std::nullopt;
    return find.text(0);
}

void SqliteMetadataStore::setAdminTokenHash(const QString& hash) {
    const std::lock_guard lock(m_mutex);
    Statement set(*this, "INSERT INTO settings (name, value) VALUES ('admin_token_hash', ?) "
                         "ON CONFLICT (name) DO UPDATE SET value = excluded.value");
    set.bind(1, hash).step();
}

QList<QByteArray> SqliteMetadataStore::keptBundles(qint64 maxAgeSeconds) const {
    const std::lock_guard lock(m_mutex);
    // Bundles of all releases count whatever their age, not just the live ones, since rollback can
    // make any of them live. UNION drops duplicates, so a hash comes once even if several domains
    // use it.
    Statement list(*this, "SELECT bundle_hash FROM releases "
                          "UNION SELECT hash FROM bundles WHERE received >= ?");
    list.bind(1, ageLimit(maxAgeSeconds));
    QList<QByteArray> found;
    while (list.step())
        found.append(list.blob(0));
    return found;
}

qint64 SqliteMetadataStore::outsideChanges() const {
    const std::lock_guard lock(m_mutex);
    // The number changes when another connection, such as another process, commits to the file,
    // and not for writes of this store. Only a difference between two calls means something, not
    // the value itself.
    Statement version(*this, "PRAGMA data_version");
    version.step();
    return version.integer(0);
}

// Takes or renews a lease in one statement, so that two processes cannot both get it, and gives
// who holds it afterwards. If a holds it until 12:00:30, b asking at 12:00:10 is given a and that
// time; at 12:00:31 b takes it over. If a itself asks at 12:00:10 for 60 seconds, the lease runs
// until 12:01:10.
MetadataStore::Lease SqliteMetadataStore::takeLease(const QString& name, const QString& holder,
                                                    qint64 seconds) {
    const std::lock_guard lock(m_mutex);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Statement take(*this, "INSERT INTO leases (name, holder, expires) VALUES (?, ?, ?) "
                          "ON CONFLICT (name) DO UPDATE SET holder = excluded.holder, "
                          "expires = excluded.expires "
                          "WHERE leases.expires < ? OR leases.holder = excluded.holder "
                          "RETURNING holder, expires");
    take.bind(1, name)
        .bind(2, holder)
        .bind(3, now.addSecs(seconds).toString(Qt::ISODateWithMs))
        .bind(4, now.toString(Qt::ISODateWithMs));
    // No row means that the WHERE refused the update: another holder's lease has not run out yet.
    if (!take.step()) {
        Statement find(*this, "SELECT holder, expires FROM leases WHERE name = ?");
        find.bind(1, name);
        if (!find.step())
            throw Exception(
                QStringLiteral("Metadata: the lease %1 was neither taken nor held").arg(name));
        return {find.text(0), QDateTime::fromString(find.text(1), Qt::ISODateWithMs)};
    }
    Lease taken{take.text(0), QDateTime::fromString(take.text(1), Qt::ISODateWithMs)};
    // RETURNING gives its row before the statement is done. Stepping on to SQLITE_DONE commits the
    // write, and a failure of the commit throws instead of being lost in the destructor.
    while (take.step()) {
    }
    return taken;
}

// The holder is part of the match, so one whose lease ran out and went to another does not drop
// the new holder's.
void SqliteMetadataStore::dropLease(const QString& name, const QString& holder) {
    const std::lock_guard lock(m_mutex);
    Statement drop(*this, "DELETE FROM leases WHERE name = ? AND holder = ?");
    drop.bind(1, name).bind(2, holder).step();
}

// Reads the tables in one read transaction, so that the rows fit together even if another process
// writes meanwhile: no release appears without its domain. Values stay as stored, times as text
// and keys as hashes. Leases are not read.
MetadataRows SqliteMetadataStore::rows() const {
    const std::lock_guard lock(m_mutex);
    execute("BEGIN");
    MetadataRows rows;
    try {
        Statement keys(*this, "SELECT id, hash, label, created, COALESCE(revoked, '') "
                              "FROM api_keys ORDER BY id");
        while (keys.step())
            rows.keys.append(
                {keys.integer(0), keys.text(1), keys.text(2), keys.text(3), keys.text(4)});
        Statement teams(*this, "SELECT id, name FROM teams ORDER BY id");
        while (teams.step())
            rows.teams.append({teams.text(0), teams.text(1)});
        Statement members(*this, "SELECT team, key FROM team_members ORDER BY team, key");
        while (members.step())
            rows.teamMembers.append({members.text(0), members.integer(1)});
        Statement teamDomains(*this, "SELECT domain, team FROM team_domains ORDER BY domain");
        while (teamDomains.step())
            rows.teamDomains.append({teamDomains.text(0), teamDomains.text(1)});
        // Release numbers start at 1, so 0 can stand for a domain without a live release.
        Statement domains(*this, "SELECT name, owner, COALESCE(live, 0) FROM domains "
                                 "ORDER BY name");
        while (domains.step())
            rows.domains.append({domains.text(0), domains.integer(1), domains.integer(2)});
        Statement releases(*this, "SELECT domain, number, bundle_hash, made FROM releases "
                                  "ORDER BY domain, number");
        while (releases.step())
            rows.releases.append(
                {releases.text(0), releases.integer(1), releases.blob(2), releases.text(3)});
        Statement bundles(*this, "SELECT domain, hash, received FROM bundles "
                                 "ORDER BY domain, received");
        while (bundles.step())
            rows.bundles.append({bundles.text(0), bundles.blob(1), bundles.text(2)});
        Statement requests(*this, "SELECT code, secret_hash, client, address, made, approved "
                                  "FROM key_requests ORDER BY made");
        while (requests.step())
            rows.keyRequests.append({requests.text(0), requests.text(1), requests.text(2),
                                     requests.text(3), requests.text(4), requests.integer(5) != 0});
        Statement token(*this, "SELECT value FROM settings WHERE name = 'admin_token_hash'");
        if (token.step())
            rows.adminTokenHash = token.text(0);
    } catch (...) {
        abandonTransaction();
        throw;
    }
    execute("COMMIT");
    return rows;
}

} // namespace vok::host
