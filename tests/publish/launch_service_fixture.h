#pragma once

#include <chrono>
#include <memory>

#include <QCborMap>
#include <QTest>

#include <gtest/gtest.h>

#include "publish/launch_service.h"
#include "net/cbor_post_request.h"
#include "protocol/request_codec.h"
#include "support/coro.h"
#include "services/task_build_runner.h"
#include "support/coro_errors.h"
#include "support/publication_test_server.h"
#include "support/qt_printers.h"
#include "support/wait.h"

namespace vok::test {

// Exposes the launch bookkeeping that the launch sequence uses, so that tests can play a launch.
class TestableLaunchService : public LaunchService {
public:
    using LaunchService::beginLaunch;
    using LaunchService::endLaunch;
    using LaunchService::LaunchService;
};

// A LaunchService talking HTTPS to a local publication service. Time limits are short enough
// that a test that goes wrong fails in seconds instead of hanging for the real 30 or 600 seconds.
class LaunchServiceFixture : public ::testing::Test {
protected:
    static LaunchTimeLimits shortLimits() {
        LaunchTimeLimits limits;
        limits.discovery = std::chrono::seconds(5);
        limits.request = std::chrono::seconds(5);
        return limits;
    }

    // Replaces the service, e.g. with other time limits. The old one goes first, so its
    // connections close before the server is stopped.
    void useService(LaunchTimeLimits limits) {
        m_service.reset();
        m_service =
            std::make_unique<TestableLaunchService>(std::make_shared<TaskBuildRunner>(), limits);
    }

    static QByteArray suggestBody(const QString& domain = QStringLiteral("site.example"),
                                  std::optional<QString> teamId = std::nullopt) {
        return encodeRequest(QCborMap{{5, domain}, {6, QByteArray(32, '\x5A')}},
                             QStringLiteral("api-key"), teamId);
    }

    QString url(const QString& path) const { return m_server.url(path); }

    // Declared first so that it is destroyed last.
    PublicationTestServer m_server;
    std::unique_ptr<TestableLaunchService> m_service =
        std::make_unique<TestableLaunchService>(std::make_shared<TaskBuildRunner>(), shortLimits());

    const QString m_launchKey = QStringLiteral("/projects/site:production");
};

// Spins the event loop until predicate holds, for at most five seconds.
template <typename Predicate> bool waitFor(Predicate predicate) {
    return waitUntil(predicate, 5000);
}

} // namespace vok::test
