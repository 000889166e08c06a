#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/storage/file_part_store.h"
#include "host/sites/live_sites.h"
#include "host/publishing/publication_service.h"
#include "host/storage/sqlite_metadata_store.h"
#include "protocol/cbor_writer.h"
#include "protocol/gzip.h"
#include "protocol/request_codec.h"
#include "publish/bundle_builder.h"

namespace vok::host {
namespace {

using Endpoint = ApiRequest::Endpoint;

QByteArray hashOf(const QByteArray& content) {
    return QByteArray::fromHex(BundleBuilder::hashHex(content).toLatin1());
}

// A bundle of top-level files, as the app writes it.
QByteArray bundleOf(const QList<std::pair<QString, QByteArray>>& files) {
    QCborMap top;
    for (const auto& [name, content] : files)
        top.insert(name, QCborMap{{2, hashOf(content)}});
    return CborWriter::encode(QCborMap{{1, top}});
}

QStringList errorsOf(const ApiAnswer& answer) {
    QStringList errors;
    for (const QCborValue& error : answer.map.value(2).toArray())
        errors.append(error.toString());
    return errors;
}

QList<QByteArray> hashesOf(const QCborValue& list) {
    QList<QByteArray> hashes;
    for (const QCborValue& hash : list.toArray())
        hashes.append(hash.toByteArray());
    return hashes;
}

class PublicationServiceTest : public ::testing::Test {
protected:
    ApiAnswer call(Endpoint endpoint, QCborMap fields, const QString& key,
                   const std::optional<QString>& team = std::nullopt) {
        return m_service.call(endpoint, encodeRequest(std::move(fields), key, team));
    }
    ApiAnswer upload(const QString& domain, const QList<QByteArray>& contents, const QString& key) {
        QCborArray parts;
        for (const QByteArray& content : contents)
            parts.append(content);
        const QByteArray body = encodeRequest({{5, domain}, {7, parts}}, key, std::nullopt);
        const auto call = m_service.beginUpload();
        // In pieces, as the network hands the body over.
        for (qsizetype at = 0; at < body.size(); at += 100)
            call->feed(QByteArrayView(body).sliced(at, std::min<qsizetype>(100, body.size() - at)));
        return call->finish();
    }

    QTemporaryDir m_root;
    FilePartStore m_parts{m_root.filePath("parts")};
    SqliteMetadataStore m_metadata{m_root.filePath("metadata.sqlite3")};
    LiveSites m_sites;
    PublicationService m_service{m_parts, m_metadata, m_sites, PublicationService::Limits()};
    QString m_key = QStringLiteral("key-one");
    QString m_otherKey = QStringLiteral("key-two");

    void SetUp() override {
        m_metadata.addKey(m_key, "one");
        m_metadata.addKey(m_otherKey, "two");
    }
};

TEST_F(PublicationServiceTest, ALaunchSendsTheBundleThenTheMissingPartsThenGoesLive) {
    const QByteArray page = "<h1>home</h1>";
    const QByteArray style = "body{}";
    const QByteArray bundle = bundleOf({{"index.html", page}, {"site.css", style}});
    const QByteArray bundleHash = hashOf(bundle);

    const ApiAnswer unknown =
        call(Endpoint::suggest, {{5, "Blog.Example"}, {6, bundleHash}}, m_key);
    EXPECT_EQ(unknown.map.value(5).toBool(true), false);

    const ApiAnswer sent = call(Endpoint::bundle, {{5, "blog.example"}, {6, bundle}}, m_key);
    ASSERT_EQ(sent.status, 200) << errorsOf(sent).join(", ").toStdString();
    EXPECT_TRUE(sent.map.value(1).toBool());
    EXPECT_EQ(sent.map.value(5).toByteArray(), bundleHash);
    const QList<QByteArray> missing = hashesOf(sent.map.value(6));
    EXPECT_EQ(QSet<QByteArray>(missing.begin(), missing.end()),
              (QSet<QByteArray>{hashOf(page), hashOf(style)}));

    const ApiAnswer early = call(Endpoint::finalize, {{5, "blog.example"}, {6, bundleHash}}, m_key);
    EXPECT_FALSE(early.map.value(1).toBool());
    EXPECT_TRUE(errorsOf(early).first().contains("still lacks 2 parts"));

    EXPECT_EQ(upload("blog.example", {page, style}, m_key).status, 200);
    const ApiAnswer live = call(Endpoint::finalize, {{5, "blog.example"}, {6, bundleHash}}, m_key);
    EXPECT_TRUE(live.map.value(1).toBool());
    const auto site = m_sites.site("blog.example");
    ASSERT_TRUE(site);
    EXPECT_EQ(site->release(), 1);
    EXPECT_EQ(site->find("/").file->part, BundleBuilder::hashHex(page));

    // Sent again: present, nothing lacking, and no new release.
    const ApiAnswer again = call(Endpoint::suggest, {{5, "blog.example"}, {6, bundleHash}}, m_key);
    EXPECT_TRUE(again.map.value(5).toBool());
    EXPECT_TRUE(again.map.value(6).toArray().isEmpty());
    EXPECT_TRUE(call(Endpoint::finalize, {{5, "blog.example"}, {6, bundleHash}}, m_key)
                    .map.value(1)
                    .toBool());
    EXPECT_EQ(m_metadata.releases("blog.example").size(), 1);
}

// Instances on one store: the bundle through this one, its parts through another. The finalize
// through this one was refused ("still lacks 1 parts") while it trusted what it remembered the
// bundle lacked, though the store held every part.
TEST_F(PublicationServiceTest, PartsThatCameThroughAnotherInstanceOnTheStoreCount) {
    const QByteArray page = "<h1>shared</h1>";
    const QByteArray bundle = bundleOf({{"index.html", page}});
    ASSERT_EQ(call(Endpoint::bundle, {{5, "shared.example"}, {6, bundle}}, m_key).status, 200);

    LiveSites otherSites;
    PublicationService other{m_parts, m_metadata, otherSites, PublicationService::Limits()};
    const QByteArray body =
        encodeRequest({{5, "shared.example"}, {7, QCborArray{page}}}, m_key, std::nullopt);
    const auto upload = other.beginUpload();
    upload->feed(body);
    ASSERT_EQ(upload->finish().status, 200);

    const ApiAnswer live =
        call(Endpoint::finalize, {{5, "shared.example"}, {6, hashOf(bundle)}}, m_key);
    EXPECT_TRUE(live.map.value(1).toBool()) << errorsOf(live).join(", ").toStdString();
    ASSERT_TRUE(m_sites.site("shared.example"));
}

TEST_F(PublicationServiceTest, APartThatNoBundleOfTheDomainLacksIsRefusedAndNothingIsKept) {
    const QByteArray wanted = "wanted";
    call(Endpoint::bundle, {{5, "a.example"}, {6, bundleOf({{"index.html", wanted}})}}, m_key);
    EXPECT_THROW(upload("a.example", {wanted, "stowaway"}, m_key), Exception);
    // A domain whose bundles lack nothing takes no part, refused before a byte is written.
    try {
        upload("b.example", {wanted}, m_key);
        ADD_FAILURE() << "a part for a domain without bundles was taken";
    } catch (const Exception& error) {
        EXPECT_EQ(error.message(), "No bundle of b.example lacks any part");
    }
    EXPECT_FALSE(m_parts.contains(BundleBuilder::hashHex(wanted)));
    EXPECT_FALSE(m_parts.contains(BundleBuilder::hashHex("stowaway")));

    // A bad key: read whole, then refused, and the parts are dropped.
    EXPECT_EQ(upload("a.example", {wanted}, "no-such-key").status, 401);
    EXPECT_FALSE(m_parts.contains(BundleBuilder::hashHex(wanted)));
    EXPECT_EQ(upload("a.example", {wanted}, m_key).status, 200);
    EXPECT_TRUE(m_parts.contains(BundleBuilder::hashHex(wanted)));
}

TEST_F(PublicationServiceTest, ADomainBelongsToTheKeyThatFirstMadeItLive) {
    const QByteArray bundle = bundleOf({});
    call(Endpoint::bundle, {{5, "mine.example"}, {6, bundle}}, m_key);
    ASSERT_TRUE(call(Endpoint::finalize, {{5, "mine.example"}, {6, hashOf(bundle)}}, m_key)
                    .map.value(1)
                    .toBool());
    for (const Endpoint endpoint : {Endpoint::suggest, Endpoint::bundle, Endpoint::finalize}) {
        const QByteArray payload = endpoint == Endpoint::bundle ? bundle : hashOf(bundle);
        const ApiAnswer refused = call(endpoint, {{5, "mine.example"}, {6, payload}}, m_otherKey);
        EXPECT_EQ(refused.status, 200);
        EXPECT_FALSE(refused.map.value(1).toBool());
        EXPECT_EQ(errorsOf(refused), QStringList{"mine.example belongs to another API key"});
    }
    // Suggest tells nothing about a bundle sent for another domain.
    EXPECT_FALSE(call(Endpoint::suggest, {{5, "yours.example"}, {6, hashOf(bundle)}}, m_otherKey)
                     .map.value(5)
                     .toBool());
}

// Any key could publish localhost or an IP address, and the sites then answered requests for
// this machine's own names with that key's page.
TEST_F(PublicationServiceTest, AReservedNameIsRefusedWhereverADomainEntersAndNothingIsKept) {
    const QByteArray page = "<h1>mine</h1>";
    const QByteArray bundle = bundleOf({{"index.html", page}});
    for (const QString domain : {"localhost", "127.0.0.1", "blog.localhost", "Blog.LocalHost"}) {
        const QString why = domain.toLower() +
                            " cannot be a site's domain: IP addresses, localhost and the names "
                            "under .localhost are reserved. Publish under a domain name such as "
                            "blog.example.com";
        for (const Endpoint endpoint : {Endpoint::suggest, Endpoint::bundle, Endpoint::finalize}) {
            const QByteArray payload = endpoint == Endpoint::bundle ? bundle : hashOf(bundle);
            const ApiAnswer refused = call(endpoint, {{5, domain}, {6, payload}}, m_key);
            EXPECT_EQ(refused.status, 200);
            EXPECT_FALSE(refused.map.value(1).toBool());
            EXPECT_EQ(errorsOf(refused), QStringList{why});
        }
        EXPECT_TRUE(m_metadata.bundles(domain.toLower()).isEmpty());
        EXPECT_FALSE(m_sites.site(domain.toLower()));
    }
    EXPECT_FALSE(m_parts.contains(BundleBuilder::hashHex(bundle)));

    // Even with a bundle kept from before such names were refused, its missing parts are
    // refused at the domain, before a byte of them is written.
    const auto batch = m_parts.batch();
    batch->begin(BundleBuilder::hashHex(bundle));
    batch->append(bundle);
    batch->end();
    batch->commit();
    m_metadata.addBundle("localhost", hashOf(bundle));
    try {
        upload("localhost", {page}, m_key);
        ADD_FAILURE() << "the parts of a reserved name were taken";
    } catch (const Exception& error) {
        EXPECT_TRUE(error.message().startsWith("localhost cannot be a site's domain"))
            << error.message().toStdString();
    }
    EXPECT_FALSE(m_parts.contains(BundleBuilder::hashHex(page)));
}

TEST_F(PublicationServiceTest, ATeamDomainIsPublishedByTheTeamsMembersForTheTeam) {
    m_metadata.addTeam({"team-7", "Marketing"});
    m_metadata.addTeam({"team-8", "Sales"});
    ASSERT_TRUE(m_metadata.addTeamMember("team-7", *m_metadata.keyId(m_key)));
    ASSERT_TRUE(m_metadata.addTeamMember("team-7", *m_metadata.keyId(m_otherKey)));
    ASSERT_TRUE(m_metadata.requireTeam("shop.example", "team-7"));
    const QString outsider = QStringLiteral("key-three");
    m_metadata.addKey(outsider, "three");
    m_service.setAdminUrl("https://host.example/admin");

    const ApiAnswer teams = call(Endpoint::teams, {}, m_key);
    EXPECT_EQ(teams.map.value(5).toArray(),
              (QCborArray{QCborMap{{1, "team-7"}, {2, "Marketing"}}}));
    EXPECT_EQ(teams.map.value(6).toString(), "https://host.example/admin");
    EXPECT_TRUE(call(Endpoint::teams, {}, outsider).map.value(5).toArray().isEmpty());

    const QByteArray bundle = bundleOf({});
    const QCborMap suggest{{5, "shop.example"}, {6, hashOf(bundle)}};
    const struct {
        QString key;
        std::optional<QString> team;
        QString error; // empty: allowed
    } cases[] = {
        {m_key, std::nullopt, "Domain shop.example requires a team ID"},
        {m_key, QString(), "Domain shop.example requires a team ID"},
        {m_key, "team-8", "Team team-8 may not publish shop.example"},
        {outsider, "team-7", "This API key is not a member of team team-7"},
        {m_key, "team-7", {}},
        {m_otherKey, "team-7", {}},
    };
    for (const auto& c : cases) {
        const ApiAnswer answer = call(Endpoint::suggest, suggest, c.key, c.team);
        EXPECT_EQ(answer.map.value(1).toBool(), c.error.isEmpty()) << c.error.toStdString();
        EXPECT_EQ(errorsOf(answer), c.error.isEmpty() ? QStringList() : QStringList{c.error});
        EXPECT_TRUE(answer.map.value(6).isArray());
    }
    // Both members make releases of the team's domain.
    for (const QString& key : {m_key, m_otherKey}) {
        call(Endpoint::bundle, {{5, "shop.example"}, {6, bundle}}, key, "team-7");
        const ApiAnswer live =
            call(Endpoint::finalize, {{5, "shop.example"}, {6, hashOf(bundle)}}, key, "team-7");
        EXPECT_TRUE(live.map.value(1).toBool()) << errorsOf(live).join(", ").toStdString();
    }
}

TEST_F(PublicationServiceTest, BadKeysBadBodiesAndBadBundlesAreRefused) {
    EXPECT_EQ(call(Endpoint::teams, {}, "no-such-key").status, 401);
    m_metadata.revokeKey(*m_metadata.keyId(m_otherKey));
    EXPECT_EQ(call(Endpoint::teams, {}, m_otherKey).status, 401);
    const ApiAnswer teams = call(Endpoint::teams, {}, m_key);
    EXPECT_TRUE(teams.map.value(1).toBool());
    EXPECT_TRUE(teams.map.value(5).isArray());

    EXPECT_EQ(m_service.call(Endpoint::suggest, "not gzip").status, 400);
    EXPECT_EQ(call(Endpoint::suggest, {{5, "under_score.example"}, {6, QByteArray(32, 'x')}}, m_key)
                  .status,
              400);
    const QByteArray badBundle = CborWriter::encode(QCborMap{{1, QCborMap{{"..", QCborMap{}}}}});
    const ApiAnswer refused = call(Endpoint::bundle, {{5, "a.example"}, {6, badBundle}}, m_key);
    EXPECT_FALSE(refused.map.value(1).toBool());
    EXPECT_FALSE(m_metadata.hasBundle("a.example", hashOf(badBundle)));
}

} // namespace
} // namespace vok::host
