/*
 * Builds process environments in which given executables are found first, and starts the desktop's
 * file manager. The task environment is the PATH one with colour switches added, so a change to
 * the PATH step reaches both.
 */
#include "util/process_utils.h"

#include <QFileInfo>
#include <QProcess>

#include "util/errors.h"

namespace vok {

QProcessEnvironment ProcessUtils::buildEnvironmentWithBinaries(const QStringList& executablePaths) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList folders;
    for (const QString& path : executablePaths)
        folders.append(QFileInfo(path).path());
    // For /opt/a/x and /opt/b/y, PATH becomes "/opt/a:/opt/b:" followed by the old value.
    environment.insert(QStringLiteral("PATH"),
                       folders.join(u':') + u':' + environment.value(QStringLiteral("PATH")));
    return environment;
}

QProcessEnvironment ProcessUtils::buildTaskEnvironment(const QStringList& executablePaths) {
    QProcessEnvironment environment = buildEnvironmentWithBinaries(executablePaths);
    // no-color.org: any NO_COLOR that is present and not empty turns colour off.
    if (environment.value(QStringLiteral("NO_COLOR")).isEmpty()) {
        environment.insert(QStringLiteral("FORCE_COLOR"), QStringLiteral("1"));
        environment.insert(QStringLiteral("CLICOLOR_FORCE"), QStringLiteral("1"));
    }
    return environment;
}

QCoro::Task<void> ProcessUtils::openInFileExplorer(QString folderPath) {
#if defined(Q_OS_MACOS)
    const QString program = QStringLiteral("open");
#else
    const QString program = QStringLiteral("xdg-open");
#endif
    // Success means that the program started, not that the folder opened. Thrown inside a
    // coroutine, the exception reaches the caller when it awaits the task.
    if (!QProcess::startDetached(program, {folderPath}))
        throw Exception(QStringLiteral("Failed to start %1 for %2").arg(program, folderPath));
    co_return;
}

} // namespace vok
