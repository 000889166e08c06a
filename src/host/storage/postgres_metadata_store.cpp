#include "host/storage/postgres_metadata_store.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

#include <QTimeZone>

#include "host/storage/postgres_connection.h"
#include "host/storage/postgres_schema.h"
#include "host/storage/secret_hash.h"
#include "util/errors.h"

namespace vok::host {

namespace {

// How often the listener looks at the count of changes itself, for a change whose notification
// did not come (its connection was lost on the way).
constexpr auto kLookEvery = std::chrono::seconds(3);

// In UTC as the SQLite store gives its times, so that they are shown alike ("…Z").
QDateTime fromMilliseconds(qint64 milliseconds) {
    return QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc()).toUTC();
}

MetadataStore::Release releaseAt(const PostgresConnection::Result& result, int row, int first) {
    return {result.integer(row, first), result.bytes(row, first + 1),
            fromMilliseconds(result.integer(row, first + 2))};
}

} // namespace

PostgresMetadataStore::PostgresMetadataStore(const QString& uri)
    : m_connection(std::make_unique<PostgresConnection>(uri)) {
    m_applied = PostgresSchema::apply(*m_connection);
    m_listener = std::make_unique<PostgresConnection>(uri);
    m_listener->run("LISTEN vok_metadata_changes");
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        throw Exception(QStringLiteral("Metadata: cannot make an eventfd"));
    m_listenerThread = std::thread([this] { listen(); });
}

PostgresMetadataStore::~PostgresMetadataStore() {
    m_stopping = true;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    m_listenerThread.join();
    ::close(m_wake);
}

void PostgresMetadataStore::listen() {
    using Clock = std::chrono::steady_clock;
    bool listening = true;
    bool notified = false; // since the last look
    qint64 lastCount = -1;
    auto nextLook = Clock::now() + kLookEvery;
    while (!m_stopping) {
        if (!listening && m_listener->reconnect()) {
            try {
                m_listener->run("LISTEN vok_metadata_changes");
                listening = true;
                // What changed while nobody listened is unknown: read everything again.
                ++m_changes;
            } catch (const Error&) {
            }
        }
        const auto untilLook =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextLook - Clock::now());
        pollfd waits[2] = {{m_wake, POLLIN, 0}, {listening ? m_listener->socket() : -1, POLLIN, 0}};
        ::poll(waits, 2, listening ? int(std::max<qint64>(0, untilLook.count())) : 1000);
        if (m_stopping)
            break;
        if (!listening)
            continue;
        QList<int> senders;
        if (!m_listener->takeNotifications(senders)) {
            listening = false;
            continue;
        }
        notified = notified || !senders.isEmpty();
        for (const int sender : senders) {
            // The store's own changes are known to whoever made them.
            if (sender != m_connection->serverProcess()) {
                ++m_changes;
                break;
            }
        }
        if (Clock::now() < nextLook)
            continue;
        nextLook = Clock::now() + kLookEvery;
        try {
            const qint64 count =
                m_listener->run("SELECT last_value FROM metadata_changes").integer(0, 0);
            // Changes that no notification told of: counted, though they may be the store's own
            // or not committed yet (their notification then comes too).
            if (lastCount >= 0 && count != lastCount && !notified)
                ++m_changes;
            lastCount = count;
            notified = false;
        } catch (const Error&) {
            listening = false;
        }
    }
}

qint64 PostgresMetadataStore::outsideChanges() const {
    return m_changes.load();
}

qint64 PostgresMetadataStore::keepKey(const QString& key, const QString& label) {
    m_connection->run("INSERT INTO api_keys (hash, label) VALUES ($1, $2) "
                      "ON CONFLICT (hash) DO NOTHING",
                      {secretHash(key), label});
    const auto found =
        m_connection->run("SELECT id FROM api_keys WHERE hash = $1", {secretHash(key)});
    if (found.rows() == 0)
        throw Exception(QStringLiteral("Metadata: the key was not kept"));
    return found.integer(0, 0);
}

qint64 PostgresMetadataStore::addKey(const QString& key, const QString& label) {
    const std::lock_guard lock(m_mutex);
    return keepKey(key, label);
}

std::optional<qint64> PostgresMetadataStore::keyId(const QString& key) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_connection->run(
        "SELECT id FROM api_keys WHERE hash = $1 AND revoked IS NULL", {secretHash(key)});
    if (found.rows() == 0)
        return std::nullopt;
    return found.integer(0, 0);
}

bool PostgresMetadataStore::revokeKey(qint64 id) {
    const std::lock_guard lock(m_mutex);
    return m_connection
               ->run("UPDATE api_keys SET revoked = now() WHERE id = $1 AND revoked IS NULL", {id})
               .changed() > 0;
}

QList<MetadataStore::Key> PostgresMetadataStore::keys() const {
    const std::lock_guard lock(m_mutex);
    const auto list = m_connection->run(
        "SELECT id, label, (extract(epoch FROM created) * 1000)::bigint, revoked IS NOT NULL "
        "FROM api_keys ORDER BY id");
    QList<Key> found;
    for (int row = 0; row < list.rows(); ++row)
        found.append({list.integer(row, 0), list.text(row, 1),
                      fromMilliseconds(list.integer(row, 2)), list.boolean(row, 3)});
    return found;
}

std::optional<qint64> PostgresMetadataStore::domainOwner(const QString& domain) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_connection->run("SELECT owner FROM domains WHERE name = $1", {domain});
    if (found.rows() == 0)
        return std::nullopt;
    return found.integer(0, 0);
}

qint64 PostgresMetadataStore::addRelease(const QString& domain, qint64 keyId,
                                         const QByteArray& bundleHash) {
    const std::lock_guard lock(m_mutex);
    return m_connection->transaction([&] {
        // The domain's row, made by the first release, is held until this one commits: a
        // release of it through another instance waits here, then numbers its own after it.
        m_connection->run("INSERT INTO domains (name, owner) VALUES ($1, $2) "
                          "ON CONFLICT (name) DO NOTHING",
                          {domain, keyId});
        const auto owner =
            m_connection->run("SELECT owner FROM domains WHERE name = $1 FOR UPDATE", {domain});
        if (owner.integer(0, 0) != keyId &&
            m_connection->run("SELECT 1 FROM team_domains WHERE domain = $1", {domain}).rows() == 0)
            throw Exception(QStringLiteral("%1 belongs to another API key").arg(domain));
        const qint64 number =
            m_connection
                ->run("SELECT COALESCE(MAX(number), 0) + 1 FROM releases WHERE domain = $1",
                      {domain})
                .integer(0, 0);
        m_connection->run("INSERT INTO releases (domain, number, bundle_hash) VALUES ($1, $2, $3)",
                          {domain, number, bundleHash});
        m_connection->run("UPDATE domains SET live = $1 WHERE name = $2", {number, domain});
        return number;
    });
}

std::optional<MetadataStore::Release>
PostgresMetadataStore::liveRelease(const QString& domain) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_connection->run(
        "SELECT r.number, r.bundle_hash, (extract(epoch FROM r.made) * 1000)::bigint "
        "FROM domains d JOIN releases r ON r.domain = d.name AND r.number = d.live "
        "WHERE d.name = $1",
        {domain});
    if (found.rows() == 0)
        return std::nullopt;
    return releaseAt(found, 0, 0);
}

QList<MetadataStore::Release> PostgresMetadataStore::releases(const QString& domain) const {
    const std::lock_guard lock(m_mutex);
    const auto list = m_connection->run(
        "SELECT number, bundle_hash, (extract(epoch FROM made) * 1000)::bigint FROM releases "
        "WHERE domain = $1 ORDER BY number DESC",
        {domain});
    QList<Release> found;
    for (int row = 0; row < list.rows(); ++row)
        found.append(releaseAt(list, row, 0));
    return found;
}

bool PostgresMetadataStore::rollback(const QString& domain, qint64 number) {
    const std::lock_guard lock(m_mutex);
    return m_connection
               ->run("UPDATE domains SET live = $1 WHERE name = $2 AND EXISTS "
                     "(SELECT 1 FROM releases WHERE domain = $2 AND number = $1)",
                     {number, domain})
               .changed() > 0;
}

QList<std::pair<QString, MetadataStore::Release>> PostgresMetadataStore::liveReleases() const {
    const std::lock_guard lock(m_mutex);
    const auto list = m_connection->run(
        "SELECT d.name, r.number, r.bundle_hash, (extract(epoch FROM r.made) * 1000)::bigint "
        "FROM domains d JOIN releases r ON r.domain = d.name AND r.number = d.live");
    QList<std::pair<QString, Release>> found;
    for (int row = 0; row < list.rows(); ++row)
        found.append({list.text(row, 0), releaseAt(list, row, 1)});
    return found;
}

void PostgresMetadataStore::addBundle(const QString& domain, const QByteArray& bundleHash) {
    const std::lock_guard lock(m_mutex);
    m_connection->run("INSERT INTO bundles (domain, hash) VALUES ($1, $2) "
                      "ON CONFLICT (domain, hash) DO UPDATE SET received = now()",
                      {domain, bundleHash});
}

bool PostgresMetadataStore::hasBundle(const QString& domain, const QByteArray& bundleHash) const {
    const std::lock_guard lock(m_mutex);
    return m_connection
               ->run("SELECT 1 FROM bundles WHERE domain = $1 AND hash = $2", {domain, bundleHash})
               .rows() > 0;
}

QList<QByteArray> PostgresMetadataStore::bundles(const QString& domain) const {
    const std::lock_guard lock(m_mutex);
    const auto list = m_connection->run(
        "SELECT hash FROM bundles WHERE domain = $1 ORDER BY received DESC", {domain});
    QList<QByteArray> found;
    for (int row = 0; row < list.rows(); ++row)
        found.append(list.bytes(row, 0));
    return found;
}

QList<QByteArray> PostgresMetadataStore::keptBundles(qint64 maxAgeSeconds) const {
    const std::lock_guard lock(m_mutex);
    const auto list =
        m_connection->run("SELECT bundle_hash FROM releases UNION SELECT hash FROM bundles "
                          "WHERE received >= now() - $1::bigint * interval '1 second'",
                          {maxAgeSeconds});
    QList<QByteArray> found;
    for (int row = 0; row < list.rows(); ++row)
        found.append(list.bytes(row, 0));
    return found;
}

void PostgresMetadataStore::addTeam(const Team& team) {
    const std::lock_guard lock(m_mutex);
    m_connection->run("INSERT INTO teams (id, name) VALUES ($1, $2) "
                      "ON CONFLICT (id) DO UPDATE SET name = excluded.name",
                      {team.id, team.name});
}

QList<MetadataStore::Team> PostgresMetadataStore::teams() const {
    const std::lock_guard lock(m_mutex);
    const auto list = m_connection->run("SELECT id, name FROM teams ORDER BY id");
    QList<Team> found;
    for (int row = 0; row < list.rows(); ++row)
        found.append({list.text(row, 0), list.text(row, 1)});
    return found;
}

bool PostgresMetadataStore::addTeamMember(const QString& teamId, qint64 keyId) {
    const std::lock_guard lock(m_mutex);
    m_connection->run("INSERT INTO team_members (team, key) SELECT t.id, k.id FROM teams t, "
                      "api_keys k WHERE t.id = $1 AND k.id = $2 AND k.revoked IS NULL "
                      "ON CONFLICT DO NOTHING",
                      {teamId, keyId});
    return m_connection
               ->run("SELECT 1 FROM team_members WHERE team = $1 AND key = $2", {teamId, keyId})
               .rows() > 0;
}

QList<MetadataStore::Team> PostgresMetadataStore::teamsOf(qint64 keyId) const {
    const std::lock_guard lock(m_mutex);
    const auto list =
        m_connection->run("SELECT t.id, t.name FROM teams t JOIN team_members m ON m.team = t.id "
                          "WHERE m.key = $1 ORDER BY t.id",
                          {keyId});
    QList<Team> found;
    for (int row = 0; row < list.rows(); ++row)
        found.append({list.text(row, 0), list.text(row, 1)});
    return found;
}

bool PostgresMetadataStore::requireTeam(const QString& domain, const QString& teamId) {
    const std::lock_guard lock(m_mutex);
    return m_connection
               ->run("INSERT INTO team_domains (domain, team) SELECT $1::text, id FROM teams "
                     "WHERE id = $2 ON CONFLICT (domain) DO UPDATE SET team = excluded.team",
                     {domain, teamId})
               .changed() > 0;
}

std::optional<QString> PostgresMetadataStore::requiredTeam(const QString& domain) const {
    const std::lock_guard lock(m_mutex);
    const auto found =
        m_connection->run("SELECT team FROM team_domains WHERE domain = $1", {domain});
    if (found.rows() == 0)
        return std::nullopt;
    return found.text(0, 0);
}

void PostgresMetadataStore::addKeyRequest(const KeyRequest& request, const QString& secret) {
    const std::lock_guard lock(m_mutex);
    // Requests nobody approved or collected within a day are forgotten.
    m_connection->run("DELETE FROM key_requests WHERE made < now() - interval '1 day'");
    m_connection->run("INSERT INTO key_requests (code, secret_hash, client, address) "
                      "VALUES ($1, $2, $3, $4)",
                      {request.code, secretHash(secret), request.clientName, request.address});
}

MetadataStore::KeyRequestState PostgresMetadataStore::keyRequestState(const QString& code,
                                                                      const QString& secret,
                                                                      qint64 maxAgeSeconds) const {
    const std::lock_guard lock(m_mutex);
    const auto found =
        m_connection->run("SELECT secret_hash, approved FROM key_requests "
                          "WHERE code = $1 AND made >= now() - $2::bigint * interval '1 second'",
                          {code, maxAgeSeconds});
    if (found.rows() == 0)
        return KeyRequestState::unknown;
    if (!sameHash(found.text(0, 0).toLatin1(), secretHash(secret).toLatin1()))
        return KeyRequestState::wrongSecret;
    return found.boolean(0, 1) ? KeyRequestState::approved : KeyRequestState::waiting;
}

bool PostgresMetadataStore::approveKeyRequest(const QString& code) {
    const std::lock_guard lock(m_mutex);
    return m_connection->run("UPDATE key_requests SET approved = true WHERE code = $1", {code})
               .changed() > 0;
}

bool PostgresMetadataStore::collectKeyRequest(const QString& code, const QString& key) {
    const std::lock_guard lock(m_mutex);
    return m_connection->transaction([&] {
        // Taken out as it is read: a second collection, through any instance, finds nothing.
        const auto taken = m_connection->run(
            "DELETE FROM key_requests WHERE code = $1 AND approved RETURNING client", {code});
        if (taken.rows() == 0)
            return false;
        keepKey(key, taken.text(0, 0));
        return true;
    });
}

QList<MetadataStore::KeyRequest> PostgresMetadataStore::keyRequests(qint64 maxAgeSeconds) const {
    const std::lock_guard lock(m_mutex);
    const auto list = m_connection->run(
        "SELECT code, client, address, (extract(epoch FROM made) * 1000)::bigint, approved "
        "FROM key_requests WHERE made >= now() - $1::bigint * interval '1 second' ORDER BY made",
        {maxAgeSeconds});
    QList<KeyRequest> found;
    for (int row = 0; row < list.rows(); ++row)
        found.append({list.text(row, 0), list.text(row, 1), list.text(row, 2),
                      fromMilliseconds(list.integer(row, 3)), list.boolean(row, 4)});
    return found;
}

int PostgresMetadataStore::keyRequestsFrom(const QString& address, qint64 seconds) const {
    const std::lock_guard lock(m_mutex);
    return int(m_connection
                   ->run("SELECT COUNT(*) FROM key_requests WHERE address = $1 "
                         "AND made >= now() - $2::bigint * interval '1 second'",
                         {address, seconds})
                   .integer(0, 0));
}

std::optional<QString> PostgresMetadataStore::adminTokenHash() const {
    const std::lock_guard lock(m_mutex);
    const auto found =
        m_connection->run("SELECT value FROM settings WHERE name = 'admin_token_hash'");
    if (found.rows() == 0)
        return std::nullopt;
    return found.text(0, 0);
}

void PostgresMetadataStore::setAdminTokenHash(const QString& hash) {
    const std::lock_guard lock(m_mutex);
    m_connection->run("INSERT INTO settings (name, value) VALUES ('admin_token_hash', $1) "
                      "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
                      {hash});
}

MetadataStore::Lease PostgresMetadataStore::takeLease(const QString& name, const QString& holder,
                                                      qint64 seconds) {
    const std::lock_guard lock(m_mutex);
    // One statement: of two processes taking a lease that ran out, the second waits on the
    // first's row and then finds it held.
    const auto taken = m_connection->run(
        "INSERT INTO leases (name, holder, expires) "
        "VALUES ($1, $2, now() + $3::bigint * interval '1 second') "
        "ON CONFLICT (name) DO UPDATE SET holder = excluded.holder, expires = excluded.expires "
        "WHERE leases.expires < now() OR leases.holder = excluded.holder "
        "RETURNING holder, (extract(epoch FROM expires) * 1000)::bigint",
        {name, holder, seconds});
    if (taken.rows() > 0)
        return {taken.text(0, 0), fromMilliseconds(taken.integer(0, 1))};
    const auto held = m_connection->run(
        "SELECT holder, (extract(epoch FROM expires) * 1000)::bigint FROM leases WHERE name = $1",
        {name});
    if (held.rows() == 0)
        throw Exception(
            QStringLiteral("Metadata: the lease %1 was neither taken nor held").arg(name));
    return {held.text(0, 0), fromMilliseconds(held.integer(0, 1))};
}

void PostgresMetadataStore::dropLease(const QString& name, const QString& holder) {
    const std::lock_guard lock(m_mutex);
    m_connection->run("DELETE FROM leases WHERE name = $1 AND holder = $2", {name, holder});
}

qsizetype PostgresMetadataStore::addRows(const MetadataRows& rows) {
    const std::lock_guard lock(m_mutex);
    return m_connection->transaction([&] {
        qsizetype added = 0;
        const auto add = [&](const char* sql,
                             std::initializer_list<PostgresConnection::Value> values) {
            added += m_connection->run(sql, values).changed();
        };
        for (const MetadataRows::Key& key : rows.keys) {
            add("INSERT INTO api_keys (id, hash, label, created, revoked) OVERRIDING SYSTEM VALUE "
                "VALUES ($1, $2, $3, $4, NULLIF($5, '')::timestamptz) ON CONFLICT DO NOTHING",
                {key.id, key.hash, key.label, key.madeAt, key.revokedAt});
            const auto kept =
                m_connection->run("SELECT hash FROM api_keys WHERE id = $1", {key.id});
            if (kept.rows() == 0 || kept.text(0, 0) != key.hash)
                throw Exception(
                    QStringLiteral(
                        "The metadata database holds keys that are not the folder's (key %1 is "
                        "another one there): copy into a database of the folder's data alone")
                        .arg(key.id));
        }
        // Keys made here from now on are numbered after the copied ones.
        m_connection->run("SELECT setval(pg_get_serial_sequence('api_keys', 'id'), "
                          "GREATEST((SELECT MAX(id) FROM api_keys), 1))");
        for (const MetadataRows::Team& team : rows.teams)
            add("INSERT INTO teams (id, name) VALUES ($1, $2) ON CONFLICT DO NOTHING",
                {team.id, team.name});
        for (const MetadataRows::TeamMember& member : rows.teamMembers)
            add("INSERT INTO team_members (team, key) VALUES ($1, $2) ON CONFLICT DO NOTHING",
                {member.team, member.key});
        for (const MetadataRows::TeamDomain& domain : rows.teamDomains)
            add("INSERT INTO team_domains (domain, team) VALUES ($1, $2) ON CONFLICT DO NOTHING",
                {domain.domain, domain.team});
        for (const MetadataRows::Domain& domain : rows.domains)
            add("INSERT INTO domains (name, owner, live) VALUES ($1, $2, NULLIF($3, 0)) "
                "ON CONFLICT DO NOTHING",
                {domain.name, domain.owner, domain.live});
        for (const MetadataRows::Release& release : rows.releases)
            add("INSERT INTO releases (domain, number, bundle_hash, made) "
                "VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING",
                {release.domain, release.number, release.bundleHash, release.madeAt});
        for (const MetadataRows::Bundle& bundle : rows.bundles)
            add("INSERT INTO bundles (domain, hash, received) VALUES ($1, $2, $3) "
                "ON CONFLICT DO NOTHING",
                {bundle.domain, bundle.hash, bundle.receivedAt});
        for (const MetadataRows::KeyRequest& request : rows.keyRequests)
            add("INSERT INTO key_requests (code, secret_hash, client, address, made, approved) "
                "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING",
                {request.code, request.secretHash, request.client, request.address, request.madeAt,
                 request.approved ? QStringLiteral("true") : QStringLiteral("false")});
        if (rows.adminTokenHash)
            add("INSERT INTO settings (name, value) VALUES ('admin_token_hash', $1) "
                "ON CONFLICT DO NOTHING",
                {*rows.adminTokenHash});
        return added;
    });
}

} // namespace vok::host
