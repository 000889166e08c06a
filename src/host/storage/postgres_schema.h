#pragma once

#include <QList>

namespace vok::host {

class PostgresConnection;

// The tables of the metadata in PostgreSQL, in numbered versions: each one is applied as one
// transaction and noted in schema_version, so that a database is brought up to date from
// whatever version it was left at. Instances that start at once take turns (an advisory lock),
// so a version is applied once.
class PostgresSchema {
public:
    // Applies the versions the database lacks; gives their numbers, none when it was up to
    // date. Throws Exception for a database at a version newer than this vok-host knows, and
    // what the connection throws.
    static QList<int> apply(PostgresConnection& connection);
    // The newest version this vok-host knows.
    static int latest();
};

} // namespace vok::host
