#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include "models/project.h"
#include "models/project_type.h"
#include "models/result.h"
#include "models/site.h"
#include "util/json_utils.h"

namespace vok {

class BinaryManager;
class DirectoryPicker;

// Receives text as it is produced: progress lines and the output of creation's processes.
using TextCallback = std::function<void(const QString&)>;

// Reads and writes projects' package.json files and turns them into projects.
class ProjectService {
public:
    // binaryManager: where creation finds Bun (a manager of the app's support folder when
    // null). directoryPicker: what import asks for a folder (import fails without one).
    explicit ProjectService(QString defaultServiceHost = defaultServiceHostSetting(),
                            std::shared_ptr<BinaryManager> binaryManager = nullptr,
                            std::shared_ptr<DirectoryPicker> directoryPicker = nullptr);

    static QString defaultServiceHostSetting();

    // The decoded package.json of a project folder. File and decoding errors propagate
    // (FileSystemException, FormatException, TypeError).
    static QCoro::Task<Json> readPackageJson(QString folder);

    // Replaces the folder's package.json with encodeJson(object). The file is replaced whole
    // or not at all: a failure part-way leaves the previous file as it was.
    static QCoro::Task<void> writePackageJson(QString folder, Json object);

    // Reads a listed project's package.json again. Never throws.
    QCoro::Task<Result<ProjectPtr>> reloadProject(ProjectPtr project);

    // Lets the user pick a folder and reads it as a project, creating its package.json when it
    // has none and filling in the launch directory of a recognised generator. Never throws.
    QCoro::Task<Result<ProjectPtr>> importProject();
    // The same for a folder given by other means (the command line). Never throws.
    QCoro::Task<Result<ProjectPtr>> importProjectAt(QString folder);

    // Appends a site to the project's "vok"."sites" and gives the project read again. Never
    // throws.
    QCoro::Task<Result<ProjectPtr>> addSite(ProjectPtr project, SitePtr site);

    // Makes parentDirectory/name a project of the given kind. Progress lines and the output of
    // the processes it runs go to onProgress as they come. Never throws.
    QCoro::Task<Result<ProjectPtr>> createProject(TextCallback onProgress, QString parentDirectory,
                                                  QString name, ProjectType type);

    // Fills in "vok"."directory" when it is missing and a generator is recognised, and adds
    // "hugo-extended" to a Hugo site's devDependencies; writes the file only when it changed
    // something. Gives the object as it is now.
    static QCoro::Task<Json> initializeLaunchDirectory(QString folder, Json object);

    // The upload folder that the dependencies point to: "public" for Hugo, "_site" for Eleventy.
    static std::optional<QString> detectDefaultLaunchDirectory(const Json& object);

    // Runs an executable without a shell and passes its output, decoded as UTF-8, to onOutput
    // as it arrives. Gives the exit code (minus the signal number when a signal ended it).
    // Throws Exception when the process cannot be started.
    static QCoro::Task<int> runProcessWithOutput(QString executable, QStringList arguments,
                                                 QString workingDirectory, TextCallback onOutput);

    const QString& defaultServiceHost() const { return m_defaultServiceHost; }

private:
    QCoro::Task<Result<ProjectPtr>> createHugoProject(QString folder, QString name,
                                                      TextCallback onProgress);
    QCoro::Task<Result<ProjectPtr>> createEleventyProject(QString folder, QString name,
                                                          TextCallback onProgress);
    QCoro::Task<Result<ProjectPtr>> createDefaultProject(QString folder, QString name,
                                                         TextCallback onProgress);
    // The parts that throw; the public operations above turn their failures into texts.
    QCoro::Task<ProjectPtr> importFolder(QString folder);
    QCoro::Task<ProjectPtr> buildHugoProject(QString folder, QString name, TextCallback onProgress);
    QCoro::Task<Json> existingOrTemplatePackageJson(QString folder, QString name, ProjectType type,
                                                    TextCallback onProgress);
    QCoro::Task<ProjectPtr> buildEleventyProject(QString folder, QString name,
                                                 TextCallback onProgress);
    QCoro::Task<ProjectPtr> buildDefaultProject(QString folder, QString name,
                                                TextCallback onProgress);
    // The last step of every creation: the project read from object, then object written as
    // the folder's package.json, then "configured" reported.
    QCoro::Task<ProjectPtr> saveConfiguredProject(QString folder, Json object,
                                                  TextCallback onProgress);
    QCoro::Task<int> runBun(QStringList arguments, QString folder, TextCallback onOutput);

    QString m_defaultServiceHost;
    std::shared_ptr<BinaryManager> m_binaryManager;
    std::shared_ptr<DirectoryPicker> m_directoryPicker;
};

} // namespace vok
