/*
 * Drives a KeyIssuer over a SQLite store in a temporary folder, from the encoded request to the
 * key that poll() hands out. The tests approve a request directly in the store, and the next poll
 * must see it there, so both objects work on the same data. Answers are read by the numeric keys
 * of their map: 1 tells success, 2 lists errors, 5 to 8 carry the two links, the secret and the
 * code.
 */
#include <QCborArray>
#include <QCborMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/publishing/key_issuer.h"
#include "host/storage/sqlite_metadata_store.h"
#include "protocol/request_codec.h"

namespace vok::host {
namespace {

class KeyIssuerTest : public ::testing::Test {
protected:
    // What the app sends: {1: its name}.
    ApiAnswer request(const QString& address = QStringLiteral("192.0.2.7")) {
        return m_issuer.request(encodeBody(QCborMap{{1, QStringLiteral("Vantre Vok on laptop")}}),
                                address, QStringLiteral("https://host.example:8443"));
    }

    // Built in this order and destroyed in reverse: the folder must exist before the database
    // opens in it, and the store before the issuer that works on it.
    QTemporaryDir m_root;
    SqliteMetadataStore m_metadata{m_root.filePath("metadata.sqlite3")};
    KeyIssuer m_issuer{m_metadata, {3, 3600}};
};

TEST_F(KeyIssuerTest, AnApprovedRequestHandsItsKeyOutOnceToTheHolderOfTheSecret) {
    const ApiAnswer answer = request();
    ASSERT_TRUE(answer.map.value(1).toBool());
    const QString code = answer.map.value(8).toString();
    const QString secret = answer.map.value(7).toString();
    EXPECT_TRUE(KeyIssuer::isCode(code)) << code.toStdString();
    EXPECT_EQ(answer.map.value(5).toString(),
              "https://host.example:8443/admin/key-requests/" + code);
    EXPECT_EQ(answer.map.value(6).toString(), "/api/0/request-key/poll/" + code);
    EXPECT_GE(secret.size(), 40);

    EXPECT_EQ(m_issuer.poll(code, secret).status, 0); // waiting
    EXPECT_EQ(m_issuer.poll(code, secret + "x").status, 401);
    EXPECT_EQ(m_issuer.poll("ABCD-EFGH", secret).status, 404);
    EXPECT_EQ(m_issuer.poll("../../etc", secret).status, 404);

    ASSERT_TRUE(m_metadata.approveKeyRequest(code));
    // This failed poll must not use up the approved key: the right secret still gets it next.
    EXPECT_EQ(m_issuer.poll(code, secret + "x").status, 401);
    const KeyIssuer::PollAnswer key = m_issuer.poll(code, secret);
    ASSERT_EQ(key.status, 200);
    EXPECT_TRUE(key.body.startsWith("vok_"));
    // The key works, is kept under the client's name, and is not handed out again.
    EXPECT_TRUE(m_metadata.keyId(QString::fromUtf8(key.body)).has_value());
    EXPECT_EQ(m_metadata.keys().last().label, "Vantre Vok on laptop");
    EXPECT_EQ(m_issuer.poll(code, secret).status, 404);
    EXPECT_TRUE(m_metadata.keyRequests(3600).isEmpty());
}

TEST_F(KeyIssuerTest, AnAddressMayAskOnlySoOftenAndBadBodiesAreRefused) {
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(request().map.value(1).toBool());
    const ApiAnswer refused = request();
    EXPECT_EQ(refused.status, 200);
    EXPECT_FALSE(refused.map.value(1).toBool());
    EXPECT_TRUE(refused.map.value(2).toArray().at(0).toString().contains("Too many"));
    EXPECT_TRUE(request(QStringLiteral("192.0.2.8")).map.value(1).toBool());

    // Five bodies from one address exceed its limit of three, yet each must get 400, where the
    // limit would answer 200.
    const QByteArray bodies[] = {
        "not gzip",
        encodeBody(QCborMap{}),
        encodeBody(QCborMap{{1, 42}}),
        encodeBody(QCborMap{{1, "name"}, {2, "extra"}}),
        encodeBody(QCborMap{{1, QString(201, u'n')}}),
    };
    for (const QByteArray& body : bodies)
        EXPECT_EQ(m_issuer.request(body, "192.0.2.9", "https://h").status, 400);
}

} // namespace
} // namespace vok::host
