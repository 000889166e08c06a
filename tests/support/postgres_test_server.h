#pragma once

#include <QString>

namespace vok::test {

// A throwaway PostgreSQL server for the tests. ctest runs each test in a process of its own:
// for them, one server is started before the unit tests and stopped after them (a ctest
// fixture that writes its URI to VOK_POSTGRES_URI_FILE). A process that finds no such server
// (the test binary run by hand) starts one of its own with tests/engines/postgres_server.py
// when a test first asks for a database, and stops it when it ends. VOK_TEST_POSTGRES, the
// URI of a running server's `postgres` database where the user may create databases, names
// one to use instead.
class PostgresTestServer {
public:
    // The URI of a new, empty database. Throws std::runtime_error when no server can be
    // started.
    static QString newDatabase();

private:
    PostgresTestServer();
    ~PostgresTestServer();
    static PostgresTestServer& instance();

    QString m_uri;        // the server's `postgres` database
    bool m_owned = false; // started here, so stopped here
    int m_databases = 0;
};

} // namespace vok::test
