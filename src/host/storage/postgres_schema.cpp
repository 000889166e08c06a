#include "host/storage/postgres_schema.h"

#include "host/storage/postgres_connection.h"
#include "util/errors.h"

namespace vok::host {

namespace {

// Each version as it was first shipped: a version once applied somewhere is never edited, a
// change is a new version.
const char* const kSchemaVersions[] = {
    // 1: what the SQLite store keeps, and the notice of changes that other instances listen
    // for: every statement that changes what a service serves or whom it lets in counts up
    // metadata_changes and notifies vok_metadata_changes when its transaction commits.
    "CREATE TABLE api_keys ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " hash text NOT NULL UNIQUE,"
    " label text NOT NULL,"
    " created timestamptz NOT NULL DEFAULT now(),"
    " revoked timestamptz);"
    "CREATE TABLE domains ("
    " name text PRIMARY KEY,"
    " owner bigint NOT NULL REFERENCES api_keys(id),"
    " live bigint);"
    "CREATE TABLE releases ("
    " domain text NOT NULL REFERENCES domains(name),"
    " number bigint NOT NULL,"
    " bundle_hash bytea NOT NULL,"
    " made timestamptz NOT NULL DEFAULT now(),"
    " PRIMARY KEY (domain, number));"
    "CREATE TABLE settings ("
    " name text PRIMARY KEY,"
    " value text NOT NULL);"
    "CREATE TABLE teams ("
    " id text PRIMARY KEY,"
    " name text NOT NULL);"
    "CREATE TABLE team_members ("
    " team text NOT NULL REFERENCES teams(id),"
    " key bigint NOT NULL REFERENCES api_keys(id),"
    " PRIMARY KEY (team, key));"
    "CREATE TABLE team_domains ("
    " domain text PRIMARY KEY,"
    " team text NOT NULL REFERENCES teams(id));"
    "CREATE TABLE key_requests ("
    " code text PRIMARY KEY,"
    " secret_hash text NOT NULL,"
    " client text NOT NULL,"
    " address text NOT NULL,"
    " made timestamptz NOT NULL DEFAULT now(),"
    " approved boolean NOT NULL DEFAULT false);"
    "CREATE INDEX key_requests_by_address ON key_requests (address, made);"
    "CREATE TABLE bundles ("
    " domain text NOT NULL,"
    " hash bytea NOT NULL,"
    " received timestamptz NOT NULL DEFAULT now(),"
    " PRIMARY KEY (domain, hash));"
    "CREATE SEQUENCE metadata_changes;"
    "CREATE FUNCTION note_metadata_change() RETURNS trigger LANGUAGE plpgsql AS $$"
    " BEGIN"
    "  PERFORM nextval('metadata_changes');"
    "  PERFORM pg_notify('vok_metadata_changes', '');"
    "  RETURN NULL;"
    " END $$;"
    "CREATE TRIGGER api_keys_changed AFTER INSERT OR UPDATE OR DELETE ON api_keys"
    " FOR EACH STATEMENT EXECUTE FUNCTION note_metadata_change();"
    "CREATE TRIGGER domains_changed AFTER INSERT OR UPDATE OR DELETE ON domains"
    " FOR EACH STATEMENT EXECUTE FUNCTION note_metadata_change();"
    "CREATE TRIGGER releases_changed AFTER INSERT OR UPDATE OR DELETE ON releases"
    " FOR EACH STATEMENT EXECUTE FUNCTION note_metadata_change();"
    "CREATE TRIGGER settings_changed AFTER INSERT OR UPDATE OR DELETE ON settings"
    " FOR EACH STATEMENT EXECUTE FUNCTION note_metadata_change();"
    "CREATE TRIGGER teams_changed AFTER INSERT OR UPDATE OR DELETE ON teams"
    " FOR EACH STATEMENT EXECUTE FUNCTION note_metadata_change();"
    "CREATE TRIGGER team_members_changed AFTER INSERT OR UPDATE OR DELETE ON team_members"
    " FOR EACH STATEMENT EXECUTE FUNCTION note_metadata_change();"
    "CREATE TRIGGER team_domains_changed AFTER INSERT OR UPDATE OR DELETE ON team_domains"
    " FOR EACH STATEMENT EXECUTE FUNCTION note_metadata_change();"
    // A request made counts for nobody else; one approved does.
    "CREATE TRIGGER key_requests_approved AFTER UPDATE ON key_requests"
    " FOR EACH STATEMENT EXECUTE FUNCTION note_metadata_change();",
    // 2: leases of tasks that one process at a time may run, wherever it runs (gc). Taking one
    // changes nothing that a service serves: no notice.
    "CREATE TABLE leases ("
    " name text PRIMARY KEY,"
    " holder text NOT NULL,"
    " expires timestamptz NOT NULL);",
};

} // namespace

int PostgresSchema::latest() {
    return int(std::size(kSchemaVersions));
}

QList<int> PostgresSchema::apply(PostgresConnection& connection) {
    QList<int> applied;
    for (int version = 1; version <= latest(); ++version) {
        const bool missing = connection.transaction([&] {
            // Held until this transaction ends: another instance applying the same version
            // waits here, then finds it applied.
            connection.run("SELECT pg_advisory_xact_lock(hashtext('vok-host metadata schema'))");
            connection.execute("CREATE TABLE IF NOT EXISTS schema_version ("
                               " version integer PRIMARY KEY,"
                               " applied timestamptz NOT NULL DEFAULT now())");
            if (connection.run("SELECT 1 FROM schema_version WHERE version = $1", {qint64(version)})
                    .rows() > 0)
                return false;
            connection.execute(kSchemaVersions[version - 1]);
            connection.run("INSERT INTO schema_version (version) VALUES ($1)", {qint64(version)});
            return true;
        });
        if (missing)
            applied.append(version);
    }
    // A database that a newer vok-host brought further holds what this one would misread.
    const qint64 newest =
        connection.run("SELECT COALESCE(MAX(version), 0) FROM schema_version").integer(0, 0);
    if (newest > latest())
        throw Exception(QStringLiteral("The metadata database is at schema version %1, newer than "
                                       "this vok-host knows (%2): upgrade vok-host")
                            .arg(newest)
                            .arg(latest()));
    return applied;
}

} // namespace vok::host
