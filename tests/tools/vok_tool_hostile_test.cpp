// vok on input made to crash it: a package.json nested 60,000 levels deep and a discovery
// document of that shape. It ends with its usual statuses and a message, never a crash.

#include "tools/vok_tool_fixture.h"

namespace vok {
namespace {

using test::Answer;
using test::PublicationTestServer;
using test::ToolRun;

const QByteArray kDeep = QByteArray(60000, '[') + QByteArray(60000, ']');

class VokToolHostileTest : public test::VokToolFixture {
protected:
    VokToolHostileTest() { setEnvironment(QStringLiteral("VOK_API_KEY"), kApiKey); }
};

TEST_F(VokToolHostileTest, ADeeplyNestedPackageJsonIsASetupError) {
    const QString project = m_root.filePath("deep");
    test::writeFile(project + "/package.json", R"({"name":"deep","x":)" + kDeep + "}");
    const ToolRun run = vok({"launch", project});
    EXPECT_FALSE(run.crashed) << run.describe();
    EXPECT_EQ(run.exitCode, 2) << run.describe();
    EXPECT_TRUE(run.err.contains("Invalid JSON format: nesting deeper than 256 levels"))
        << run.describe();
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(VokToolHostileTest, ADeeplyNestedDiscoveryDocumentFailsTheDiscoveryStep) {
    const QString project = addProject("site", {}, "site.example");
    m_server.setAnswer(PublicationTestServer::kDiscoveryPath,
                       Answer::withBody(R"({"x":)" + kDeep + R"(,"protocols":["trenno/0"]})", 200,
                                        "application/json"));
    const ToolRun run = vok({"launch", project});
    EXPECT_FALSE(run.crashed) << run.describe();
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(run.err.contains("\"Discovering protocol\" failed: Protocol discovery failed"))
        << run.describe();
    EXPECT_TRUE(run.err.contains("nesting deeper than 256 levels")) << run.describe();
}

} // namespace
} // namespace vok
