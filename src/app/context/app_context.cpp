/*
 * Makes the app's services on demand from one platform registry. The preferences and the binary
 * manager are created on first use and kept, while project services, launch services and launch
 * histories are made anew at each call. The binary manager is shared, so builds and projects work
 * with the same runtime.
 */
#include "context/app_context.h"

#include <QCoreApplication>
#include <QDir>

#include "app_info.h"
#include "publish/launch_history.h"
#include "services/task_build_runner.h"

namespace vok {

namespace {

QString supportFolder(const PlatformRegistry& platform) {
    // The registry may hold no directories facility; callers then get an empty path and must cope
    // with it.
    const auto directories = platform.standardDirectories();
    return directories ? directories->applicationSupportDirectory() : QString();
}

} // namespace

AppContext::AppContext(PlatformRegistry platform) : m_platform(std::move(platform)) {}

PreferencesService& AppContext::preferences() {
    if (!m_preferences)
        m_preferences = std::make_unique<PreferencesService>(m_platform.keyValuePreferences(),
                                                             m_platform.folderBookmarks(),
                                                             m_platform.credentialStore());
    return *m_preferences;
}

const std::shared_ptr<BinaryManager>& AppContext::binaries() {
    // Held by shared pointer because the services made below receive it too and may outlive the
    // call that made them.
    if (!m_binaries)
        m_binaries = std::make_shared<BinaryManager>(supportFolder(m_platform));
    return m_binaries;
}

std::shared_ptr<ProjectService> AppContext::makeProjectService() {
    return std::make_shared<ProjectService>(ProjectService::defaultServiceHostSetting(), binaries(),
                                            m_platform.directoryPicker());
}

std::unique_ptr<LaunchService> AppContext::makeLaunchService() {
    auto launches = std::make_unique<LaunchService>(std::make_shared<TaskBuildRunner>(binaries()));
    // Without platform folders the launch service is given an empty cache path and a null history.
    launches->setCacheDirectory(cacheDirectory());
    launches->setHistory(launchHistory());
    return launches;
}

std::shared_ptr<const LaunchHistory> AppContext::launchHistory() const {
    const QString support = supportFolder(m_platform);
    // With an empty folder the path below would be relative, and the history would land in the
    // process's working directory.
    if (support.isEmpty())
        return nullptr;
    return std::make_shared<LaunchHistory>(
        QDir(support).filePath(QStringLiteral("launch-history")));
}

QString AppContext::cacheDirectory() const {
    const auto directories = m_platform.standardDirectories();
    return directories ? directories->cacheDirectory() : QString();
}

void AppContext::nameApplication() {
    QCoreApplication::setOrganizationName(QString::fromUtf8(kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationName));
}

} // namespace vok
