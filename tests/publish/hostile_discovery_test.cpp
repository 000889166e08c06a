/*
 * Feeds discovery documents that strain the JSON parser, checks that each one ends as an ordinary
 * discovery error, then runs a normal discovery on the same service to show that it survived.
 */
#include "publish/launch_service_fixture.h"

namespace vok {
namespace {

using test::errorText;
using test::run;

// Discovery documents made to hurt: a launch's first step fails with the parse error's text,
// and the app goes on.
class HostileDiscoveryTest : public test::LaunchServiceFixture {};

TEST_F(HostileDiscoveryTest, DeepNestingAndNumbersOutOfRangeAreParseErrors) {
    const QString prefix =
        QStringLiteral("Exception: Protocol discovery failed: Exception: Failed "
                       "to parse protocol discovery response: FormatException: ");
    // The protocols and url members are valid, so the 60,000 nested arrays, far past the limit of
    // 256, are the sole cause of failure.
    const QByteArray deep = QByteArray(R"({"x":)") + QByteArray(60000, '[') +
                            QByteArray(60000, ']') + R"(,"protocols":["trenno/0"],"url":"u"})";
    const struct {
        const char* name;
        QByteArray document;
        const char* reason;
    } rows[] = {
        {"60,000 levels", deep, "nesting deeper than 256 levels"},
        {"1e400", R"({"protocols":["trenno/0"],"url":"u","n":1e400})", "number overflow"},
    };
    for (const auto& row : rows) {
        m_server.setDiscoveryDocument(row.document);
        const QString error = errorText(m_service->discoverProtocol(m_server.serviceUrl()));
        EXPECT_TRUE(error.startsWith(prefix + row.reason))
            << row.name << ": " << error.toStdString();
        // The JSON library's own exception tag must not leak into the text.
        EXPECT_FALSE(error.contains("json.exception")) << row.name;
    }
    // The service is still usable.
    m_server.setDiscoveryDocument(QStringLiteral(R"({"protocols":["trenno/0"],"url":"%1"})")
                                      .arg(m_server.serviceUrl())
                                      .toUtf8());
    EXPECT_EQ(run(m_service->discoverProtocol(m_server.serviceUrl())).baseUrl,
              m_server.serviceUrl());
}

} // namespace
} // namespace vok
