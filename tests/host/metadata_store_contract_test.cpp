/*
 * Runs the same cases against the SQLite and the PostgreSQL store. The fixture provides empty data
 * for each case, and open() connects to it; a case about persistence, concurrency or a second
 * process opens more than one store and checks through one what was done through another. Apart
 * from keptKeys(), which reads the raw file or table, the cases use only the MetadataStore
 * interface. They cover keys, releases, teams, key requests, bundles, the admin token hash, leases
 * and the notice of outside changes.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/storage/postgres_connection.h"
#include "host/storage/postgres_metadata_store.h"
#include "host/storage/secret_hash.h"
#include "host/storage/sqlite_metadata_store.h"
#include "support/postgres_test_server.h"
#include "support/wait.h"
#include "util/errors.h"

namespace vok::host {
namespace {

// What every MetadataStore must do alike, so that a service answers and refuses the same
// whether its metadata lies in a SQLite file or in PostgreSQL. Each case has its own data: a
// new file, or a new database of the throwaway server.
enum class StoreKind { sqlite, postgresql };

class MetadataStoreContractTest : public ::testing::TestWithParam<StoreKind> {
protected:
    // SQLite needs no preparation: googletest builds a new fixture for each test, so m_folder is a
    // new, empty folder every time.
    void SetUp() override {
        if (GetParam() == StoreKind::postgresql)
            m_uri = test::PostgresTestServer::newDatabase();
    }

    // A store on this case's data, as a service or a command opens it; two of them are two
    // connections, as two instances or processes have.
    std::unique_ptr<MetadataStore> open() const {
        if (GetParam() == StoreKind::sqlite)
            return std::make_unique<SqliteMetadataStore>(m_folder.filePath("metadata.sqlite"));
        return std::make_unique<PostgresMetadataStore>(m_uri);
    }

    // Everything the store keeps of its keys, as it lies on disk or in the database's rows.
    QByteArray keptKeys() const {
        // In SQLite's write-ahead mode, recent commits may lie only in the log until a checkpoint
        // copies them to the main file. Reading the main file alone could miss both a key kept in
        // plain text and the hash that the test looks for.
        if (GetParam() == StoreKind::sqlite) {
            QByteArray all;
            for (const QString& name :
                 {QStringLiteral("metadata.sqlite"), QStringLiteral("metadata.sqlite-wal")}) {
                QFile file(m_folder.filePath(name));
                // A file that is not there adds nothing, as the log need not exist at the time of
                // reading.
                if (file.open(QIODevice::ReadOnly))
                    all += file.readAll();
            }
            return all;
        }
        PostgresConnection connection(m_uri);
        // k::text turns the whole row into text, so a plain key would be found in whichever column
        // it had ended up.
        return connection.run("SELECT string_agg(k::text, ' ') FROM api_keys k")
            .text(0, 0)
            .toUtf8();
    }

    QTemporaryDir m_folder;
    // Stays empty in the SQLite cases, which do not use it.
    QString m_uri;
};

INSTANTIATE_TEST_SUITE_P(Stores, MetadataStoreContractTest,
                         ::testing::Values(StoreKind::sqlite, StoreKind::postgresql),
                         [](const ::testing::TestParamInfo<StoreKind>& info) {
                             // The returned text becomes the end of the test's name, where
                             // googletest wants only letters, digits and underscores.
                             return info.param == StoreKind::sqlite ? "SQLite" : "PostgreSQL";
                         });

TEST_P(MetadataStoreContractTest, KeysAreKeptOnlyAsHashesAndCanBeRevoked) {
    const QString key = QStringLiteral("vok_5f2c9a1e-secret-key-text");
    const auto store = open();
    const qint64 id = store->addKey(key, QStringLiteral("laptop"));
    // The second call gives back the first id and leaves the first label, which is why keys()
    // below still lists one key named "laptop".
    EXPECT_EQ(store->addKey(key, QStringLiteral("again")), id) << "kept once";
    EXPECT_EQ(store->keyId(key), id);
    EXPECT_EQ(store->keyId(QStringLiteral("another")), std::nullopt);
    EXPECT_FALSE(keptKeys().contains(key.toUtf8()));
    // Also guards the check before it: had keptKeys() read nothing, the plain key would be absent
    // for the wrong reason.
    EXPECT_TRUE(keptKeys().contains(secretHash(key).toLatin1()));

    EXPECT_TRUE(store->revokeKey(id));
    // True means that this call revoked the key, so a repeat answers false, just as an unknown id
    // does.
    EXPECT_FALSE(store->revokeKey(id));
    EXPECT_FALSE(store->revokeKey(id + 100)) << "no such key";
    EXPECT_EQ(store->keyId(key), std::nullopt);
    // Revoking stops the key from being found by keyId() but leaves its entry listed, with the
    // flag set.
    const QList<MetadataStore::Key> keys = store->keys();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].label, QStringLiteral("laptop"));
    EXPECT_TRUE(keys[0].revoked);
    // A minute allows for a slow run, while local time stored as UTC would be off by far more in
    // most time zones.
    EXPECT_LE(qAbs(keys[0].madeAt.secsTo(QDateTime::currentDateTimeUtc())), 60);
}

TEST_P(MetadataStoreContractTest, TheFirstReleaseClaimsTheDomainAndRollbackGoesBack) {
    const auto store = open();
    const qint64 owner = store->addKey(QStringLiteral("owner-key"), QStringLiteral("owner"));
    const qint64 other = store->addKey(QStringLiteral("other-key"), QStringLiteral("other"));
    const QString domain = QStringLiteral("blog.example.com");
    EXPECT_EQ(store->domainOwner(domain), std::nullopt);
    EXPECT_EQ(store->liveRelease(domain), std::nullopt);

    EXPECT_EQ(store->addRelease(domain, owner, QByteArray(32, '\x01')), 1);
    EXPECT_EQ(store->domainOwner(domain), owner);
    EXPECT_THROW(store->addRelease(domain, other, QByteArray(32, '\x09')), Exception);
    EXPECT_EQ(store->releases(domain).size(), 1) << "a refused release changes nothing";
    EXPECT_THROW(store->addRelease(QStringLiteral("new.example"), owner + other + 100,
                                   QByteArray(32, '\x09')),
                 Exception)
        << "no such key";
    // The refused release above must not leave a claim behind: a domain whose first release fails
    // still has no owner and stays free for the next publisher.
    EXPECT_EQ(store->domainOwner(QStringLiteral("new.example")), std::nullopt);
    // The number is 2 although another key's attempt came in between, so a refused release uses up
    // no number.
    EXPECT_EQ(store->addRelease(domain, owner, QByteArray(32, '\x02')), 2);

    const QList<MetadataStore::Release> releases = store->releases(domain);
    ASSERT_EQ(releases.size(), 2);
    EXPECT_EQ(releases[0].number, 2) << "newest first";
    EXPECT_EQ(releases[1].bundleHash, QByteArray(32, '\x01'));
    EXPECT_EQ(store->liveRelease(domain)->number, 2);

    EXPECT_TRUE(store->rollback(domain, 1));
    EXPECT_EQ(store->liveRelease(domain)->bundleHash, QByteArray(32, '\x01'));
    // Going back to a release that does not exist, or on a domain without any, is answered with
    // false and not with an exception. Release 1, live since the rollback above, must stay live.
    EXPECT_FALSE(store->rollback(domain, 7));
    EXPECT_FALSE(store->rollback(QStringLiteral("unknown.example"), 1));
    EXPECT_EQ(store->liveRelease(domain)->number, 1);
    const auto live = store->liveReleases();
    ASSERT_EQ(live.size(), 1);
    EXPECT_EQ(live[0].first, domain);
    EXPECT_EQ(live[0].second.number, 1);
}

TEST_P(MetadataStoreContractTest, WhatWasCommittedIsThereWhenOpenedAgain) {
    qint64 id = 0;
    {
        // The store is destroyed at the end of this block, before the next one opens, so what is
        // read afterwards can only come from the file or the database.
        const auto store = open();
        id = store->addKey(QStringLiteral("k"), QStringLiteral("ci"));
        store->addRelease(QStringLiteral("docs.example"), id, QByteArray(32, '\x05'));
    }
    const auto reopened = open();
    EXPECT_EQ(reopened->keyId(QStringLiteral("k")), id);
    EXPECT_EQ(reopened->domainOwner(QStringLiteral("docs.example")), id);
    // Must be an ASSERT: the next check dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(reopened->liveRelease(QStringLiteral("docs.example")));
    EXPECT_EQ(reopened->liveRelease(QStringLiteral("docs.example"))->bundleHash,
              QByteArray(32, '\x05'));
}

// A team's domain is published by any of its members, and by nobody else once it is the
// team's; a revoked key or an unknown team joins nothing.
TEST_P(MetadataStoreContractTest, MembersOfATeamPublishItsDomains) {
    const auto store = open();
    const qint64 alice = store->addKey(QStringLiteral("alice-key"), QStringLiteral("alice"));
    const qint64 bob = store->addKey(QStringLiteral("bob-key"), QStringLiteral("bob"));
    const qint64 gone = store->addKey(QStringLiteral("gone-key"), QStringLiteral("gone"));
    store->revokeKey(gone);
    store->addTeam({QStringLiteral("docs"), QStringLiteral("Docs")});
    // The same id again replaces the name instead of adding a team, so three calls leave two
    // teams. The list puts "ads" before "docs", although "docs" was added first.
    store->addTeam({QStringLiteral("docs"), QStringLiteral("Documentation")});
    store->addTeam({QStringLiteral("ads"), QStringLiteral("Ads")});
    ASSERT_EQ(store->teams().size(), 2);
    EXPECT_EQ(store->teams()[1].name, QStringLiteral("Documentation")) << "renamed, by id";

    EXPECT_TRUE(store->addTeamMember(QStringLiteral("docs"), alice));
    EXPECT_TRUE(store->addTeamMember(QStringLiteral("docs"), alice)) << "a member already";
    EXPECT_TRUE(store->addTeamMember(QStringLiteral("docs"), bob));
    // A revoked key, an unknown team and an id that no key has are each refused with false, while
    // addRelease throws for a key it does not accept.
    EXPECT_FALSE(store->addTeamMember(QStringLiteral("docs"), gone));
    EXPECT_FALSE(store->addTeamMember(QStringLiteral("nobody"), bob));
    EXPECT_FALSE(store->addTeamMember(QStringLiteral("docs"), bob + gone + 100));
    ASSERT_EQ(store->teamsOf(bob).size(), 1);
    EXPECT_EQ(store->teamsOf(bob)[0].id, QStringLiteral("docs"));
    EXPECT_TRUE(store->teamsOf(gone).isEmpty());

    const QString domain = QStringLiteral("docs.example");
    // The refusal must record nothing, or the domain would be tied to a team that has no members.
    EXPECT_FALSE(store->requireTeam(domain, QStringLiteral("nobody")));
    EXPECT_EQ(store->requiredTeam(domain), std::nullopt);
    EXPECT_EQ(store->addRelease(domain, alice, QByteArray(32, '\x01')), 1);
    // Bob is a member of "docs" already, but that does not help him until requireTeam() ties the
    // domain to the team. The same call then succeeds below with number 2.
    EXPECT_THROW(store->addRelease(domain, bob, QByteArray(32, '\x02')), Exception);
    EXPECT_TRUE(store->requireTeam(domain, QStringLiteral("docs")));
    EXPECT_EQ(store->requiredTeam(domain), QStringLiteral("docs"));
    EXPECT_EQ(store->addRelease(domain, bob, QByteArray(32, '\x02')), 2);
    EXPECT_EQ(store->domainOwner(domain), alice) << "the domain stays its first publisher's";
}

TEST_P(MetadataStoreContractTest, AnApprovedKeyRequestIsCollectedOnce) {
    const auto store = open();
    const QString code = QStringLiteral("ABCD-EFGH");
    const QString secret = QStringLiteral("request-secret");
    EXPECT_EQ(store->keyRequestState(code, secret, 600), MetadataStore::KeyRequestState::unknown);
    store->addKeyRequest({code, QStringLiteral("Vok on laptop"), QStringLiteral("10.0.0.7"), {}},
                         secret);
    store->addKeyRequest(
        {QStringLiteral("WXYZ-2345"), QStringLiteral("other"), QStringLiteral("10.0.0.8"), {}},
        QStringLiteral("s"));
    EXPECT_EQ(store->keyRequestState(code, secret, 600), MetadataStore::KeyRequestState::waiting);
    EXPECT_EQ(store->keyRequestState(code, QStringLiteral("guess"), 600),
              MetadataStore::KeyRequestState::wrongSecret);
    EXPECT_EQ(store->keyRequestsFrom(QStringLiteral("10.0.0.7"), 600), 1);
    EXPECT_EQ(store->keyRequestsFrom(QStringLiteral("10.0.0.9"), 600), 0);
    const QList<MetadataStore::KeyRequest> requests = store->keyRequests(600);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].code, code) << "oldest first";
    EXPECT_EQ(requests[0].clientName, QStringLiteral("Vok on laptop"));
    EXPECT_FALSE(requests[0].approved);

    // Collecting too early must leave the request as it is, since it is approved and collected
    // further down.
    EXPECT_FALSE(store->collectKeyRequest(code, QStringLiteral("key"))) << "not approved yet";
    EXPECT_FALSE(store->approveKeyRequest(QStringLiteral("NONE-0000")));
    EXPECT_TRUE(store->approveKeyRequest(code));
    EXPECT_EQ(store->keyRequestState(code, secret, 600), MetadataStore::KeyRequestState::approved);
    // Collecting adds the given key under the request's client name and ends the request. A second
    // call finds none, so "second-key" must not become a valid key, and the state goes back to
    // unknown.
    EXPECT_TRUE(store->collectKeyRequest(code, QStringLiteral("issued-key")));
    EXPECT_FALSE(store->collectKeyRequest(code, QStringLiteral("second-key")));
    EXPECT_TRUE(store->keyId(QStringLiteral("issued-key")));
    EXPECT_EQ(store->keyId(QStringLiteral("second-key")), std::nullopt);
    ASSERT_EQ(store->keys().size(), 1);
    EXPECT_EQ(store->keys()[0].label, QStringLiteral("Vok on laptop"));
    EXPECT_EQ(store->keyRequestState(code, secret, 600), MetadataStore::KeyRequestState::unknown);
}

TEST_P(MetadataStoreContractTest, BundlesOfReleasesAndOfRecentLaunchesAreKept) {
    const auto store = open();
    const QString domain = QStringLiteral("a.example");
    const QByteArray first(32, '\x01'), second(32, '\x02'), released(32, '\x03');
    // Received at different times: a store's clock counts milliseconds.
    const auto nextMillisecond = [] {
        // The loop ends only when the clock is past now + 1: starting at 1000 it runs until 1002.
        // Bundles added before and after it therefore cannot carry the same millisecond, which
        // would leave "newest first" undecided.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        while (QDateTime::currentMSecsSinceEpoch() <= now + 1)
            std::this_thread::yield();
    };
    store->addBundle(domain, first);
    nextMillisecond();
    store->addBundle(domain, second);
    // Needed for the repeated addBundle() of first below, whose time must be later than that of
    // second.
    nextMillisecond();
    EXPECT_TRUE(store->hasBundle(domain, first));
    EXPECT_FALSE(store->hasBundle(QStringLiteral("b.example"), first));
    EXPECT_EQ(store->bundles(domain), (QList<QByteArray>{second, first})) << "newest first";
    // A bundle received again gets a new time instead of a second entry, so it moves ahead of
    // second.
    store->addBundle(domain, first);
    EXPECT_EQ(store->bundles(domain), (QList<QByteArray>{first, second})) << "received again";

    store->addRelease(QStringLiteral("c.example"),
                      store->addKey(QStringLiteral("k"), QStringLiteral("k")), released);
    // The test asks for no particular order here, so the list is sorted before it is compared.
    QList<QByteArray> kept = store->keptBundles(3600);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (QList<QByteArray>{first, second, released}));
    // A negative age puts the cut-off in the future, so bundles added a moment ago already count
    // as old and the test need not wait. The released bundle stays whatever its age.
    EXPECT_EQ(store->keptBundles(-3600), QList<QByteArray>{released})
        << "only releases once the launches are old";
}

TEST_P(MetadataStoreContractTest, TheAdminTokenHashIsReplaced) {
    const auto store = open();
    EXPECT_EQ(store->adminTokenHash(), std::nullopt);
    store->setAdminTokenHash(QStringLiteral("first"));
    store->setAdminTokenHash(QStringLiteral("second"));
    // Read through a new store, so the hash must have reached the shared data and not just the
    // first object's memory.
    EXPECT_EQ(open()->adminTokenHash(), QStringLiteral("second"));
}

// Two gc at once on shared stores would each remove by what it read before the other's
// removals: the lease lets one hold the task, through any connection, until it gives it up or
// its time runs out; its holder extends it.
TEST_P(MetadataStoreContractTest, ALeaseIsHeldByOneHolderUntilDroppedOrRunOut) {
    const auto first = open();
    const auto second = open();
    const QString name = QStringLiteral("gc");
    // takeLease() answers with whoever holds the lease after the call. A caller learns whether it
    // got the lease by comparing that holder with its own name.
    EXPECT_EQ(first->takeLease(name, QStringLiteral("a"), 60).holder, QStringLiteral("a"));
    const MetadataStore::Lease refused = second->takeLease(name, QStringLiteral("b"), 60);
    EXPECT_EQ(refused.holder, QStringLiteral("a"));
    // The lease was taken for 60 seconds a moment ago; asking for more than 50 leaves room for a
    // slow run.
    EXPECT_GT(refused.expires, QDateTime::currentDateTimeUtc().addSecs(50));
    // Its holder takes it again for longer.
    EXPECT_GT(first->takeLease(name, QStringLiteral("a"), 600).expires,
              QDateTime::currentDateTimeUtc().addSecs(500));
    second->dropLease(name, QStringLiteral("b")); // not b's: nothing
    // Shows that b's dropLease() left a's lease in place; without this check, b could end a lease
    // it does not hold.
    EXPECT_EQ(second->takeLease(name, QStringLiteral("b"), 60).holder, QStringLiteral("a"));
    first->dropLease(name, QStringLiteral("a"));
    EXPECT_EQ(second->takeLease(name, QStringLiteral("b"), 0).holder, QStringLiteral("b"));
    // b's ran out at once: anyone takes it. Other names are other leases.
    EXPECT_EQ(open()->takeLease(QStringLiteral("other"), QStringLiteral("c"), 60).holder,
              QStringLiteral("c"));
    // Tried repeatedly, since a single try might come within the same clock tick in which b's
    // lease ends.
    EXPECT_TRUE(test::waitUntil([&] {
        return first->takeLease(name, QStringLiteral("a"), 60).holder == QStringLiteral("a");
    }));
    // The lease that a took over binds b again, as the first one did.
    EXPECT_EQ(second->takeLease(name, QStringLiteral("b"), 60).holder, QStringLiteral("a"));
}

// Two instances finalizing one domain at once: each release is recorded, numbered after the
// other's, and one of them is live; none is lost or numbered twice.
TEST_P(MetadataStoreContractTest, ReleasesOfOneDomainAtOnceAreAllRecordedInOrder) {
    const auto first = open();
    const auto second = open();
    // Added through one store and used by both threads, so the second connection must accept a key
    // it did not add itself.
    const qint64 key = first->addKey(QStringLiteral("k"), QStringLiteral("ci"));
    const QString domain = QStringLiteral("busy.example");
    constexpr int kEach = 15;
    // One list for each thread, so they need no lock; the lists are read only after both joins.
    QList<qint64> numbers[2];
    const auto release = [&](MetadataStore* store, int side) {
        for (int i = 0; i < kEach; ++i)
            numbers[side].append(store->addRelease(domain, key, QByteArray(32, char(side + 1))));
    };
    // Each thread works through its own store, so the two meet only in the database, as separate
    // processes would.
    std::thread one(release, first.get(), 0);
    std::thread two(release, second.get(), 1);
    one.join();
    two.join();

    QList<qint64> all = numbers[0] + numbers[1];
    std::sort(all.begin(), all.end());
    QList<qint64> expected;
    for (qint64 n = 1; n <= 2 * kEach; ++n)
        expected.append(n);
    // With 15 releases from each side the sorted numbers must be exactly 1 to 30. A gap would be a
    // lost number, a repeat two releases that share one.
    EXPECT_EQ(all, expected) << "every release, each number once";
    // A thread's own calls follow one another, so its numbers must rise. How the two sides
    // interleave is left open.
    for (const QList<qint64>& side : numbers)
        EXPECT_TRUE(std::is_sorted(side.begin(), side.end()));
    EXPECT_EQ(first->releases(domain).size(), 2 * kEach);
    ASSERT_TRUE(second->liveRelease(domain));
    EXPECT_EQ(second->liveRelease(domain)->number, 2 * kEach) << "the last one made is live";
    EXPECT_EQ(first->liveReleases().size(), 1);
}

// A service learns of a change that a command or another instance made (a release, a rollback,
// a revoked key, an approved request, a team's change) by outsideChanges(), which it looks at
// every second; it must have moved within a second of the change.
TEST_P(MetadataStoreContractTest, AChangeThroughAnotherStoreIsSeenWithinASecond) {
    const auto service = open();
    const auto command = open();
    // The key and the request are added before the loop, so that they do not count as one of the
    // changes being watched.
    const qint64 key = command->addKey(QStringLiteral("k"), QStringLiteral("ci"));
    command->addKeyRequest(
        {QStringLiteral("ABCD-EFGH"), QStringLiteral("c"), QStringLiteral("10.0.0.1"), {}},
        QStringLiteral("s"));
    const QString domain = QStringLiteral("seen.example");
    // The order matters: the rollback to 1 needs a second release to go back from, the member
    // needs the team and a valid key, and revoking the key therefore comes last.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"release", [&] { command->addRelease(domain, key, QByteArray(32, '\x01')); }},
        {"second release", [&] { command->addRelease(domain, key, QByteArray(32, '\x02')); }},
        {"rollback", [&] { command->rollback(domain, 1); }},
        {"approved request", [&] { command->approveKeyRequest(QStringLiteral("ABCD-EFGH")); }},
        {"team",
         [&] {
             command->addTeam({QStringLiteral("t"), QStringLiteral("T")});
         }},
        {"team member", [&] { command->addTeamMember(QStringLiteral("t"), key); }},
        {"revoked key", [&] { command->revokeKey(key); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Only a difference from this value counts; the test does not ask how far it moves or in
        // which direction. It is read anew for each change, so an earlier one cannot make a later
        // one pass.
        const qint64 before = service->outsideChanges();
        change();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // The steady clock keeps the one-second limit unaffected by changes of the system time.
        while (service->outsideChanges() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Also reached when the second runs out, and then this check reports the change named by
        // the trace.
        EXPECT_NE(service->outsideChanges(), before);
    }
    // The service's store has been open throughout, so it must show the rollback and the revoked
    // key without being opened again.
    EXPECT_EQ(service->liveRelease(domain)->number, 1);
    EXPECT_EQ(service->keyId(QStringLiteral("k")), std::nullopt);
}

} // namespace
} // namespace vok::host
