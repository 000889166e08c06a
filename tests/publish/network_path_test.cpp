// The way out of the app: the system's proxy settings (the proxy variables here) and the system's
// certificate checks. A launch goes through a local CONNECT proxy to the local publication
// service under a name that only the proxy resolves; a service whose certificate comes from an
// unknown authority fails the discovery step with the host's name, and receives nothing.

#include <iostream>
#include <optional>

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/task_build_runner.h"
#include "publish/launch_service.h"
#include "support/connect_proxy.h"
#include "support/coro.h"
#include "support/publication_test_server.h"
#include "support/test_certificates.h"
#include "support/test_environment.h"
#include "support/wait.h"
#include "net/system_network.h"

namespace vok {
namespace {

using test::PublicationTestServer;

const QString kProxyTestKey = QStringLiteral("proxy-test-key");
const QString kProxiedHost = QStringLiteral("publication.test");
const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

QCoro::Task<TeamSelectionResult> noTeam(TeamListResponse) {
    co_return TeamSelectionResult::cancelled();
}

struct ProxiedLaunch {
    QList<LaunchStepPtr> steps; // the last value of each title, in order of first appearance
    std::optional<LaunchResult> result;

    LaunchStepPtr step(const QString& title) const {
        for (const LaunchStepPtr& step : steps)
            if (step->title() == title)
                return step;
        return nullptr;
    }
};

QCoro::Task<void> driveProxiedLaunch(LaunchService* service, std::shared_ptr<ProxiedLaunch> record,
                                     ProjectPtr project, SitePtr site) {
    const LaunchService::StepCallback onStep = [record](const LaunchStepPtr& step) {
        LaunchStep::merge(record->steps, step);
    };
    const LaunchService::TeamSelectionCallback onTeams = noTeam;
    record->result = co_await service->launch(kProxyTestKey, onStep, onTeams, project, site);
}

// Runs with the proxy variables of the test only, and puts the process's back afterwards.
class NetworkPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kProxyVariables) {
            if (qEnvironmentVariableIsSet(name))
                m_saved.append({name, qgetenv(name)});
            qunsetenv(name);
        }
        test::writeFile(m_site.filePath("index.html"), "<h1>through the proxy</h1>");
    }
    void TearDown() override {
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        for (const char* name : kProxyVariables)
            qunsetenv(name);
        for (const auto& [name, value] : m_saved)
            qputenv(name, value);
    }

    std::shared_ptr<ProxiedLaunch> launch(const QString& serviceUrl) {
        LaunchTimeLimits limits;
        limits.discovery = std::chrono::seconds(10);
        limits.request = std::chrono::seconds(20);
        LaunchService service(std::make_shared<TaskBuildRunner>(), limits);
        const auto project = std::make_shared<Project>(
            "Site", m_site.path(), QList<TaskPtr>{},
            QList<SitePtr>{Site::make("production", "proxied.example", serviceUrl)});
        auto record = std::make_shared<ProxiedLaunch>();
        driveProxiedLaunch(&service, record, project, project->sites()[0]);
        EXPECT_TRUE(test::waitUntil([&] { return record->result.has_value(); }, 30000));
        return record;
    }

    QTemporaryDir m_site;
    QList<std::pair<const char*, QByteArray>> m_saved;
};

TEST_F(NetworkPathTest, QtTakesTheProxyFromTheVariablesAndKeepsToNoProxy) {
    qputenv("https_proxy", "http://127.0.0.1:3128");
    qputenv("http_proxy", "http://127.0.0.1:3129");
    qputenv("no_proxy", "internal.example,.corp.example");
    useSystemNetworkConfiguration();

    const auto proxyFor = [](const char* url) {
        return QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QString::fromUtf8(url))))
            .value(0);
    };
    const QNetworkProxy secure = proxyFor("https://vok.trenno.dev/api/0/bundle");
    EXPECT_EQ(secure.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(secure.hostName(), "127.0.0.1");
    EXPECT_EQ(secure.port(), 3128);
    EXPECT_EQ(proxyFor("http://downloads.example/bun.zip").port(), 3129);
    EXPECT_EQ(proxyFor("https://internal.example/").type(), QNetworkProxy::NoProxy);
    EXPECT_EQ(proxyFor("https://build.corp.example/").type(), QNetworkProxy::NoProxy);
}

TEST_F(NetworkPathTest, LaunchGoesThroughTheSystemProxy) {
    PublicationTestServer server;
    server.setAcceptedApiKey(kProxyTestKey);
    // Made after the server, so it goes first and closes its tunnels: the server then has no
    // kept-alive connection to wait for when it stops.
    test::ConnectProxy proxy;
    proxy.resolveToLoopback(kProxiedHost);
    const QString serviceUrl = QStringLiteral("https://%1:%2").arg(kProxiedHost).arg(server.port());
    server.setDiscoveryDocument(
        QStringLiteral(R"({"protocols":["trenno/0"],"url":"%1","apiKeyManagementUrl":"%1/keys"})")
            .arg(serviceUrl)
            .toUtf8());
    qputenv("https_proxy", proxy.url().toUtf8());
    useSystemNetworkConfiguration();

    const auto record = launch(serviceUrl);
    ASSERT_TRUE(record->result.has_value());
    EXPECT_TRUE(record->result->success);
    EXPECT_TRUE(server.liveBundle("proxied.example").has_value());
    // The service's name was never looked up here: every connection was a tunnel to it.
    ASSERT_FALSE(proxy.connectTargets().isEmpty());
    for (const QString& target : proxy.connectTargets())
        EXPECT_EQ(target, QStringLiteral("%1:%2").arg(kProxiedHost).arg(server.port()));
    EXPECT_GE(server.requestCount(PublicationTestServer::kDiscoveryPath), 1);
    EXPECT_GE(server.requestCount(PublicationTestServer::kFinalizePath), 1);
}

TEST_F(NetworkPathTest, NoProxyNamesAHostThatIsReachedDirectly) {
    test::ConnectProxy proxy;
    proxy.resolveToLoopback(kProxiedHost);
    qputenv("https_proxy", proxy.url().toUtf8());
    qputenv("no_proxy", "localhost,publication.test");
    useSystemNetworkConfiguration();

    // Without the proxy the name resolves nowhere: the launch fails at once, and the proxy saw
    // nothing.
    const auto record = launch(QStringLiteral("https://%1:9").arg(kProxiedHost));
    ASSERT_TRUE(record->result.has_value());
    EXPECT_FALSE(record->result->success);
    ASSERT_FALSE(record->steps.isEmpty());
    EXPECT_EQ(record->steps.first()->status(), LaunchStepStatus::failed);
    EXPECT_TRUE(record->steps.first()->message().value_or(QString()).contains(kProxiedHost));
    EXPECT_TRUE(proxy.connectTargets().isEmpty());
}

TEST_F(NetworkPathTest, CertificateFromAnUnknownAuthorityFailsDiscoveryNamingTheHost) {
    // Its own authority, which nothing here trusts.
    PublicationTestServer server(test::makeCertificateChain());
    useSystemNetworkConfiguration();

    const auto record = launch(server.serviceUrl());
    ASSERT_TRUE(record->result.has_value());
    EXPECT_FALSE(record->result->success);
    ASSERT_FALSE(record->steps.isEmpty());
    const LaunchStepPtr discovery = record->steps.first();
    EXPECT_EQ(discovery->title(), "Discovering protocol");
    EXPECT_EQ(discovery->status(), LaunchStepStatus::failed);
    const QString message = discovery->message().value_or(QString());
    EXPECT_TRUE(message.contains("Cannot connect securely to 127.0.0.1")) << message.toStdString();
    EXPECT_TRUE(message.contains("certificate", Qt::CaseInsensitive)) << message.toStdString();
    EXPECT_EQ(record->steps.size(), 1);
    std::cout << "The discovery step says: " << message.toStdString() << std::endl;
    // The handshake failed before any request: not even the discovery request arrived.
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
} // namespace vok
