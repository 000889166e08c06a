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

    // Asks the file manager to open a folder; completes once it was started. Throws when it
    // cannot be started.
    static QCoro::Task<void> openInFileExplorer(QString folderPath);
};

} // namespace vok
