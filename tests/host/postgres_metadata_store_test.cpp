#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "host/storage/postgres_connection.h"
#include "host/storage/postgres_metadata_store.h"
#include "host/storage/postgres_schema.h"
#include "host/storage/storage_exception.h"
#include "support/postgres_test_server.h"
#include "util/errors.h"

namespace vok::host {
namespace {

// What only the PostgreSQL store does (its connections and its schema); what every store does
// is in metadata_store_contract_test.cpp.

// A password written into the URI would otherwise reach a log or a terminal with the URI, or
// with libpq's message about it.
TEST(PostgresConnectionTest, AURIIsShownWithoutItsPassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://vok:s3cret@db.example:5432/meta", "postgresql://vok@db.example:5432/meta"},
        {"postgres://vok:s3cret@db.example", "postgres://vok@db.example"},
        {"postgresql://vok:p%40ss@db.example/meta?sslmode=require",
         "postgresql://vok@db.example/meta?sslmode=require"},
        {"postgresql:///meta?host=/run/pg&password=s3cret&user=vok",
         "postgresql:///meta?host=/run/pg&user=vok"},
        {"postgresql://db.example/meta?password=s3cret", "postgresql://db.example/meta"},
        {"postgresql://vok@db.example/meta", "postgresql://vok@db.example/meta"},
        {"host=db.example password='s3 cret' user=vok", "host=db.example user=vok"},
    };
    for (const auto& [uri, shown] : cases)
        EXPECT_EQ(PostgresConnection::withoutPassword(QString::fromUtf8(uri)),
                  QString::fromUtf8(shown));
}

TEST(PostgresConnectionTest, AServerThatCannotBeReachedIsAStorageErrorWithoutThePassword) {
    const char* const uris[] = {
        "postgresql://vok:Pa55word-xyz@127.0.0.1:1/meta",
        "postgresql:///meta?host=/nonexistent/folder&user=vok&password=Pa55word-xyz",
    };
    for (const char* uri : uris) {
        SCOPED_TRACE(uri);
        try {
            PostgresMetadataStore store{QString::fromUtf8(uri)};
            ADD_FAILURE() << "connected";
        } catch (const StorageException& error) {
            EXPECT_FALSE(error.displayText().contains(QStringLiteral("Pa55word")))
                << error.displayText().toStdString();
            EXPECT_TRUE(error.displayText().contains(QStringLiteral("/meta")))
                << "names the database";
        }
    }
}

// Two instances started at once on a new database: both would create the tables, and the
// second would fail on what the first made.
TEST(PostgresMetadataStoreTest, InstancesStartingAtOnceApplyEachSchemaVersionOnce) {
    const QString uri = test::PostgresTestServer::newDatabase();
    std::unique_ptr<PostgresMetadataStore> stores[3];
    std::thread starts[3];
    for (int i = 0; i < 3; ++i)
        starts[i] =
            std::thread([&, i] { stores[i] = std::make_unique<PostgresMetadataStore>(uri); });
    for (std::thread& start : starts)
        start.join();
    int applied = 0;
    for (const auto& store : stores) {
        ASSERT_TRUE(store);
        applied += int(store->appliedVersions().size());
    }
    EXPECT_EQ(applied, PostgresSchema::latest());
    PostgresConnection connection(uri);
    EXPECT_EQ(connection.run("SELECT count(*) FROM schema_version").integer(0, 0),
              PostgresSchema::latest());
    EXPECT_TRUE(PostgresSchema::apply(connection).isEmpty());
}

// An older vok-host started on a database that a newer one brought further would read and
// write tables whose meaning changed.
TEST(PostgresMetadataStoreTest, ADatabaseOfANewerSchemaIsRefused) {
    const QString uri = test::PostgresTestServer::newDatabase();
    PostgresConnection connection(uri);
    PostgresSchema::apply(connection);
    connection.run("INSERT INTO schema_version (version) VALUES ($1)",
                   {qint64(PostgresSchema::latest() + 1)});
    try {
        PostgresMetadataStore store(uri);
        ADD_FAILURE() << "opened";
    } catch (const Exception& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("newer")))
            << error.message().toStdString();
    }
}

// The server ended the store's connections (a restart, a failover, an idle timeout): the store
// went on failing every call, and a service heard of no change again.
TEST(PostgresMetadataStoreTest, ConnectionsThatTheServerEndedAreMadeAgain) {
    const QString uri = test::PostgresTestServer::newDatabase();
    PostgresMetadataStore store(uri);
    const qint64 key = store.addKey(QStringLiteral("k"), QStringLiteral("ci"));
    const qint64 before = store.outsideChanges();
    PostgresConnection admin(uri);
    ASSERT_EQ(admin
                  .run("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                       "WHERE datname = current_database() AND pid <> pg_backend_pid()")
                  .integer(0, 0),
              2);
    try {
        store.keys(); // the call that finds the connection gone may fail
    } catch (const StorageException&) {
    }
    EXPECT_EQ(store.keyId(QStringLiteral("k")), key);

    // What changed while nobody listened counts as a change.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (store.outsideChanges() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(store.outsideChanges(), before);
    // And it listens again.
    const qint64 relistened = store.outsideChanges();
    PostgresMetadataStore(uri).revokeKey(key);
    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (store.outsideChanges() == relistened && std::chrono::steady_clock::now() < again)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(store.outsideChanges(), relistened);
}

} // namespace
} // namespace vok::host
