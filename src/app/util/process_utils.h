#pragma once

#include <QProcessEnvironment>
#include <QStringList>

#include <QCoroTask>

namespace vok {

class ProcessUtils {
public:
    // The app's environment with the folders of the given executables first on PATH, in the
    // given order. When the app has no PATH, the value ends in ":".
    static QProcessEnvironment buildEnvironmentWithBinaries(const QStringList& executablePaths);

    // The environment of a task: as buildEnvironmentWithBinaries, and, unless the user set
    // NO_COLOR, FORCE_COLOR=1 and CLICOLOR_FORCE=1, so that tools which colour their output only
    // on a terminal colour it for the terminal view too.
    static QProcessEnvironment buildTaskEnvironment(const QStringList& executablePaths);

    // Asks the file manager to open a folder; completes once it was started. Throws when it
    // cannot be started.
    static QCoro::Task<void> openInFileExplorer(QString folderPath);
};

} // namespace vok
