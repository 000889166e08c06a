/*
 * Creates, imports, reloads and extends projects, each of them a folder described by its
 * package.json. The inner coroutines throw, and the outer ones that return a Result turn the
 * exception into a failure text, with a prefix that depends on the kind of error. The file is read
 * and written through one pair of methods that do the work in the background, and the JSON object
 * is passed along by value between the steps. Creation prepares the folder first, then branches by
 * project type; the Hugo branch also runs Bun as a child process and reads package.json again
 * afterwards. No project state is kept here between calls, so the file on disk is what counts.
 */
#include "services/project_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "build_settings.h"
#include "models/project_template.h"
#include "platform/directory_picker.h"
#include "services/binary_manager.h"
#include "services/child_process.h"
#include "util/atomic_file.h"
#include "util/background.h"
#include "util/delete_later.h"
#include "util/errors.h"
#include "util/path_utils.h"
#include "util/process_utils.h"

namespace vok {

namespace {

QString packageJsonPath(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("package.json"));
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("Cannot open file"), path, file.errorString());
    // readAll has no failure value of its own: after an error it returns what it got so far.
    // Without the check below, a file cut short would reach the JSON decoder as if it were
    // complete.
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemException(QStringLiteral("Cannot read file"), path, file.errorString());
    return content;
}

// A failure whose text is the whole error of the operation, without a prefix.
class OperationFailure : public Exception {
public:
    using Exception::Exception;
};

// A member that a writer fills in: a copy of the object there, or a new one when it is absent
// or null. Anything else is refused so that a file of the wrong shape is never rewritten.
Json objectMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return Json::object();
    if (!it->is_object())
        throw TypeError(QStringLiteral("\"%1\" must be an object, not %2")
                            .arg(QLatin1String(key), QString::fromUtf8(it->type_name())));
    // This is a copy, so a caller that changes it must assign it back to the object, or the change
    // is lost.
    return *it;
}

// Null counts as absent, the same rule as in objectMember, so the two can be used together on one
// member.
bool hasMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

// A name that is already there wins over the requested one, even when it is an empty string.
void setNameUnlessSet(Json& object, const QString& name) {
    if (!hasMember(object, "name"))
        object["name"] = toStdString(name);
}

// A project name is one folder inside the parent: a name with a separator or a dot segment
// would create the project somewhere else.
bool isPlainFolderName(const QString& name) {
    // Only the whole names "." and ".." are refused, so "..notes" passes. A null character is
    // refused because system calls would end the path there.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(u'/') && !name.contains(QChar(0));
}

const QString kConfigured = QStringLiteral("\u2713 Project configured\n");

} // namespace

// The two pointers may be null: runBun then makes a BinaryManager on first use, and importProject
// reports that no picker is available.
ProjectService::ProjectService(QString defaultServiceHost,
                               std::shared_ptr<BinaryManager> binaryManager,
                               std::shared_ptr<DirectoryPicker> directoryPicker)
    : m_defaultServiceHost(std::move(defaultServiceHost)),
      m_binaryManager(std::move(binaryManager)), m_directoryPicker(std::move(directoryPicker)) {}

QString ProjectService::defaultServiceHostSetting() {
    return QString::fromUtf8(build::kDefaultServiceHost);
}

// The folder is taken by value because a coroutine may outlive its caller's temporaries; a
// reference could dangle after the first suspension. Callers tell the failures apart by type:
// FileSystemException for the file, FormatException for its JSON.
QCoro::Task<Json> ProjectService::readPackageJson(QString folder) {
    auto read = [path = packageJsonPath(folder)] { return decodeJson(readFile(path)); };
    co_return co_await runInBackground(std::move(read));
}

QCoro::Task<void> ProjectService::writePackageJson(QString folder, Json object) {
    // The lambda owns its path and object, so the background work does not depend on the caller's
    // variables. Encoding happens there too, not just the write.
    auto write = [path = packageJsonPath(folder), object = std::move(object)] {
        writeFileAtomically(path, encodeJson(object));
    };
    co_await runInBackground(std::move(write));
}

// Only the path is taken from the given project; the result is built from the file as it is now.
QCoro::Task<Result<ProjectPtr>> ProjectService::reloadProject(ProjectPtr project) {
    const QString path = project->path();
    // Checked first to give a missing file its own message. A file that vanishes between this
    // check and the read still ends as a failure, through the FileSystemException handler.
    if (!QFileInfo::exists(packageJsonPath(path)))
        co_return Result<ProjectPtr>::failure(QStringLiteral("package.json not found at ") + path);
    QString error;
    try {
        const Json packageJson = co_await readPackageJson(path);
        co_return Result<ProjectPtr>::success(
            Project::fromPackageJson(path, packageJson, m_defaultServiceHost));
    } catch (const FormatException& e) {
        error = QStringLiteral("Invalid JSON format: ") + e.message();
    } catch (const FileSystemException& e) {
        error = QStringLiteral("File system error: ") + e.message();
    } catch (...) {
        error =
            QStringLiteral("Failed to reload project: ") + displayText(std::current_exception());
    }
    co_return Result<ProjectPtr>::failure(error);
}

QCoro::Task<Result<ProjectPtr>> ProjectService::importProject() {
    std::optional<QString> chosen;
    try {
        // The local copy keeps the picker alive while this coroutine waits for the user's choice.
        const std::shared_ptr<DirectoryPicker> picker = m_directoryPicker;
        if (!picker)
            throw Exception(QStringLiteral("No directory picker is available"));
        chosen =
            co_await picker->pickDirectory(QStringLiteral("Select a project folder"), QString());
    } catch (...) {
        co_return Result<ProjectPtr>::failure(QStringLiteral("Failed to import project: ") +
                                              displayText(std::current_exception()));
    }
    // No choice is not an exception: it gets a failure code of its own, so a caller can tell it
    // from a real error without comparing texts.
    if (!chosen)
        co_return Result<ProjectPtr>::failure(QStringLiteral("No directory selected"),
                                              FailureCode::noDirectorySelected);
    co_return co_await importProjectAt(*chosen);
}

QCoro::Task<Result<ProjectPtr>> ProjectService::importProjectAt(QString folder) {
    QString error;
    try {
        // A path that names a regular file fails here as well, with the same message as a missing
        // one.
        if (!QFileInfo(folder).isDir())
            co_return Result<ProjectPtr>::failure(QStringLiteral("Directory does not exist: ") +
                                                  folder);
        co_return Result<ProjectPtr>::success(co_await importFolder(folder));
    } catch (const FormatException& e) {
        error = QStringLiteral("Invalid JSON format: ") + e.message();
    } catch (const FileSystemException& e) {
        error = QStringLiteral("File system error: ") + e.message();
    } catch (...) {
        error =
            QStringLiteral("Failed to import project: ") + displayText(std::current_exception());
    }
    co_return Result<ProjectPtr>::failure(error);
}

// Works in a fixed order: write a minimal package.json if there is none, read the file, check that
// it parses as a project, fill in the launch directory, then build the project. Exceptions go to
// importProjectAt, which words them.
QCoro::Task<ProjectPtr> ProjectService::importFolder(QString folder) {
    const QString path = normalizePath(folder);
    if (!QFileInfo::exists(packageJsonPath(path))) {
        Json fresh = Json::object();
        // The folder's last segment becomes the name: /work/blog gives "blog".
        fresh["name"] = toStdString(QFileInfo(path).fileName());
        fresh["version"] = "1.0.0";
        fresh["description"] = "";
        fresh["scripts"] = Json::object();
        co_await writePackageJson(path, std::move(fresh));
    }
    // Read back even when it was just written, so that new and existing folders take the same way
    // from here on.
    Json object = co_await readPackageJson(path);
    // A file that the app cannot read as a project is reported, never rewritten.
    Project::fromPackageJson(path, object, m_defaultServiceHost);
    const Json prepared = co_await initializeLaunchDirectory(path, std::move(object));
    // Built a second time because the step before may have added "directory", which the first
    // project did not have.
    co_return Project::fromPackageJson(path, prepared, m_defaultServiceHost);
}

// Fills in a missing launch directory and, for a folder recognized as a Hugo site, a missing
// hugo-extended dependency. The file is written at most once, and not at all when neither is
// needed. The returned object matches what is then on disk.
QCoro::Task<Json> ProjectService::initializeLaunchDirectory(QString folder, Json object) {
    const bool hasSection = hasMember(object, "vok");
    // Used for look-ups only; changes go into object itself. A "vok" or "devDependencies" of the
    // wrong type throws here, before anything is written.
    const Json section = objectMember(object, "vok");
    Json devDependencies = objectMember(object, "devDependencies");

    // Only devDependencies and the config files count here. With hugo-extended under
    // "dependencies" and no config file this stays false: the directory still becomes "public"
    // through detectDefaultLaunchDirectory, but no devDependency is added.
    bool hugo = devDependencies.contains("hugo-extended");
    if (!hugo) {
        const QDir dir(folder);
        for (const char* name : {"config.toml", "config.yaml", "hugo.toml"}) {
            if (QFileInfo::exists(dir.filePath(QLatin1String(name)))) {
                hugo = true;
                break;
            }
        }
    }

    bool changed = false;
    // A directory that is present is kept, even an empty string; only an absent or null one is
    // filled in.
    if (!hasMember(section, "directory")) {
        // Hugo comes first: a folder with hugo.toml that also depends on @11ty/eleventy gets
        // "public", not "_site".
        const std::optional<QString> directory =
            hugo ? std::optional<QString>(QStringLiteral("public"))
                 : detectDefaultLaunchDirectory(object);
        if (directory) {
            if (hasSection) {
                // Set in place, so that the section's other members, such as "sites", stay.
                object["vok"]["directory"] = toStdString(*directory);
            } else {
                Json fresh = Json::object();
                fresh["directory"] = toStdString(*directory);
                object["vok"] = std::move(fresh);
            }
            changed = true;
        }
    }
    // Applies when a config file alone gave the site away. It does not depend on the directory: a
    // folder with config.toml and the directory "out" keeps "out" and still gets the dependency.
    if (hugo && !devDependencies.contains("hugo-extended")) {
        devDependencies["hugo-extended"] = "^0";
        object["devDependencies"] = std::move(devDependencies);
        changed = true;
    }
    // The object is passed as a copy here, not moved, because it is returned below.
    if (changed)
        co_await writePackageJson(folder, object);
    co_return object;
}

// Looks in both dependency lists, and the first match in the order below decides. Without a match
// there is no default, and the caller leaves "directory" unset. Throws TypeError when either list
// is present but not an object.
std::optional<QString> ProjectService::detectDefaultLaunchDirectory(const Json& object) {
    const Json dependencies = objectMember(object, "dependencies");
    const Json devDependencies = objectMember(object, "devDependencies");
    const auto has = [&](const char* key) {
        return dependencies.contains(key) || devDependencies.contains(key);
    };
    if (has("hugo-extended"))
        return QStringLiteral("public");
    if (has("@11ty/eleventy"))
        return QStringLiteral("_site");
    return std::nullopt;
}

QCoro::Task<Result<ProjectPtr>> ProjectService::addSite(ProjectPtr project, SitePtr site) {
    QString error;
    try {
        const QString path = project->path();
        // The site is added to the file as it is now, not to the project passed in, so changes
        // made to the file since that project was loaded are kept.
        Json object = co_await readPackageJson(path);
        // A file that the app cannot read as a project is reported, never rewritten.
        Project::fromPackageJson(path, object, m_defaultServiceHost);
        Json section = objectMember(object, "vok");
        Json sites = objectMember(section, "sites");
        const std::string name = toStdString(site->name());
        // Names are compared exactly, so "Live" and "live" are two sites. A duplicate returns
        // before anything is written, and the existing entry stays.
        if (sites.contains(name))
            co_return Result<ProjectPtr>::failure(QStringLiteral("A launch site named \"") +
                                                  site->name() +
                                                  QStringLiteral("\" already exists"));
        Json entry = Json::object();
        entry["domain"] = toStdString(site->domain());
        entry["service"] = toStdString(site->service());
        // The copies go back from the inside out: entry into sites, sites into section, section
        // into object. Leaving out one of these steps would write the file without the new site.
        sites[name] = std::move(entry);
        section["sites"] = std::move(sites);
        object["vok"] = std::move(section);
        co_await writePackageJson(path, std::move(object));
        // The site is already on disk at this point, so a failure from the reload does not mean
        // that it was not added.
        co_return co_await reloadProject(project);
    } catch (const FileSystemException& e) {
        error = QStringLiteral("File system error: ") + e.message();
    } catch (...) {
        error = QStringLiteral("Failed to add site: ") + displayText(std::current_exception());
    }
    co_return Result<ProjectPtr>::failure(error);
}

// Prepares the folder, then hands over to the method for the type. A folder that already has a
// package.json is loaded as it is: nothing is written, and neither name nor type has any effect on
// its content.
QCoro::Task<Result<ProjectPtr>> ProjectService::createProject(TextCallback onProgress,
                                                              QString parentDirectory, QString name,
                                                              ProjectType type) {
    // An empty callback is replaced here, so that the later steps can call it without checking.
    if (!onProgress)
        onProgress = [](const QString&) {};
    // Declared outside the try block because the code after it needs both: the error to decide
    // whether to go on, the folder to build in.
    QString folder;
    QString error;
    try {
        if (!isPlainFolderName(name))
            throw Exception(
                QStringLiteral("The project name \"%1\" is not a folder name").arg(name));
        folder = normalizePath(QDir(parentDirectory).filePath(name));
        const QFileInfo info(folder);
        // Four cases follow: a folder with package.json is loaded, a folder without one is filled,
        // anything else of that name is refused, and a free name becomes a new folder. mkpath also
        // creates missing parent folders.
        if (info.isDir()) {
            if (QFileInfo::exists(packageJsonPath(folder))) {
                onProgress(QStringLiteral("Directory already exists with package.json, loading "
                                          "existing project\u2026\n"));
                const Json object = co_await readPackageJson(folder);
                co_return Result<ProjectPtr>::success(
                    Project::fromPackageJson(folder, object, m_defaultServiceHost));
            }
            onProgress(QStringLiteral("Directory exists, initializing as new project\u2026\n"));
        } else if (info.exists()) {
            throw FileSystemException(QStringLiteral("A file of that name exists"), folder);
        } else if (!QDir().mkpath(folder)) {
            throw FileSystemException(QStringLiteral("Cannot create directory"), folder);
        }
    } catch (const FileSystemException& e) {
        error = QStringLiteral("File system error: ") + e.message();
    } catch (...) {
        error =
            QStringLiteral("Failed to create project: ") + displayText(std::current_exception());
    }
    // Both handlers put a prefix in front of their text, so an empty error means that the folder
    // is ready.
    if (!error.isEmpty())
        co_return Result<ProjectPtr>::failure(error);

    // The calls stand outside the try block because each of the three methods turns its own
    // exceptions into a failure.
    switch (type) {
    case ProjectType::eleventy:
        co_return co_await createEleventyProject(folder, name, onProgress);
    case ProjectType::hugo:
        co_return co_await createHugoProject(folder, name, onProgress);
    case ProjectType::defaultType:
        break;
    }
    co_return co_await createDefaultProject(folder, name, onProgress);
}

// Wraps buildDefaultProject, which throws. Invalid JSON has no handler of its own here and gets
// the general prefix.
QCoro::Task<Result<ProjectPtr>> ProjectService::createDefaultProject(QString folder, QString name,
                                                                     TextCallback onProgress) {
    QString error;
    try {
        co_return Result<ProjectPtr>::success(
            co_await buildDefaultProject(folder, name, onProgress));
    } catch (const FileSystemException& e) {
        error = QStringLiteral("File system error: ") + e.message();
    } catch (...) {
        error =
            QStringLiteral("Failed to create project: ") + displayText(std::current_exception());
    }
    co_return Result<ProjectPtr>::failure(error);
}

// The folder's package.json when it has one, else the kind's template; named either way.
QCoro::Task<Json> ProjectService::existingOrTemplatePackageJson(QString folder, QString name,
                                                                ProjectType type,
                                                                TextCallback onProgress) {
    Json object;
    // createProject has already returned for a folder that had a package.json, so a call from
    // there takes this branch only if the file has appeared since.
    if (QFileInfo::exists(packageJsonPath(folder))) {
        onProgress(QStringLiteral("Updating existing package.json\u2026\n"));
        object = co_await readPackageJson(folder);
    } else {
        onProgress(QStringLiteral("Creating new package.json\u2026\n"));
        object = ProjectTemplate::generatePackageJson(type, name);
    }
    setNameUnlessSet(object, name);
    co_return object;
}

QCoro::Task<ProjectPtr> ProjectService::buildDefaultProject(QString folder, QString name,
                                                            TextCallback onProgress) {
    onProgress(QStringLiteral("Creating project configuration\u2026\n"));
    // The default kind adds nothing to this object: an existing file gains at most its name.
    Json object =
        co_await existingOrTemplatePackageJson(folder, name, ProjectType::defaultType, onProgress);
    co_return co_await saveConfiguredProject(folder, std::move(object), onProgress);
}

QCoro::Task<ProjectPtr> ProjectService::saveConfiguredProject(QString folder, Json object,
                                                              TextCallback onProgress) {
    // Built before the write, so that a file of the wrong shape is refused, not rewritten.
    ProjectPtr project = Project::fromPackageJson(folder, object, m_defaultServiceHost);
    // Comes after the project is built because the object is moved away here. If the write throws,
    // the success message is not sent and no project is returned.
    co_await writePackageJson(folder, std::move(object));
    onProgress(kConfigured);
    co_return project;
}

// A single handler covers all failures, so file system errors also carry the 11ty prefix.
QCoro::Task<Result<ProjectPtr>> ProjectService::createEleventyProject(QString folder, QString name,
                                                                      TextCallback onProgress) {
    QString error;
    try {
        co_return Result<ProjectPtr>::success(
            co_await buildEleventyProject(folder, name, onProgress));
    } catch (...) {
        error = QStringLiteral("Failed to create 11ty project: ") +
                displayText(std::current_exception());
    }
    co_return Result<ProjectPtr>::failure(error);
}

QCoro::Task<ProjectPtr> ProjectService::buildEleventyProject(QString folder, QString name,
                                                             TextCallback onProgress) {
    onProgress(QStringLiteral("Creating Eleventy project configuration\u2026\n"));
    Json object =
        co_await existingOrTemplatePackageJson(folder, name, ProjectType::eleventy, onProgress);

    // From here to the save, an existing file is treated in two ways: the Eleventy version and the
    // launch directory are overwritten, while the "build" and "start" scripts are added only where
    // they are missing.
    Json devDependencies = objectMember(object, "devDependencies");
    devDependencies["@11ty/eleventy"] = "^3";
    object["devDependencies"] = std::move(devDependencies);

    Json scripts = objectMember(object, "scripts");
    if (!scripts.contains("build"))
        scripts["build"] = "bun x @11ty/eleventy";
    if (!scripts.contains("start"))
        scripts["start"] = "bun x @11ty/eleventy --serve";
    object["scripts"] = std::move(scripts);

    // Starts from the existing section, so that sites already listed in it survive the new
    // directory.
    Json section = objectMember(object, "vok");
    section["directory"] = "_site";
    object["vok"] = std::move(section);
    co_return co_await saveConfiguredProject(folder, std::move(object), onProgress);
}

QCoro::Task<Result<ProjectPtr>> ProjectService::createHugoProject(QString folder, QString name,
                                                                  TextCallback onProgress) {
    QString error;
    try {
        // A step that ended with a non-zero exit code arrives as OperationFailure and is shown as
        // it stands, for example "Failed to install hugo-extended (exit code: 1)". Other
        // exceptions get the prefix.
        co_return Result<ProjectPtr>::success(co_await buildHugoProject(folder, name, onProgress));
    } catch (const OperationFailure& e) {
        error = e.message();
    } catch (...) {
        error = QStringLiteral("Failed to create Hugo project: ") +
                displayText(std::current_exception());
    }
    co_return Result<ProjectPtr>::failure(error);
}

// Bun does part of the work here, so the order matters: package.json must be on disk before the
// install, which reads its dependencies from it, and the generator runs only after the install has
// succeeded. The scripts and the directory are set last, on the file as those two runs left it.
QCoro::Task<ProjectPtr> ProjectService::buildHugoProject(QString folder, QString name,
                                                         TextCallback onProgress) {
    onProgress(QStringLiteral("Creating package.json\u2026\n"));
    Json object = ProjectTemplate::generatePackageJson(ProjectType::hugo, name);
    // Passed as a copy, since the object is still needed below if the file is gone by then.
    co_await writePackageJson(folder, object);

    onProgress(QStringLiteral("Installing hugo-extended\u2026\n"));
    const int installCode = co_await runBun({QStringLiteral("install")}, folder, onProgress);
    // Nothing is rolled back on failure: package.json stays in the folder, so another
    // createProject for the same folder loads it as an existing project.
    if (installCode != 0)
        throw OperationFailure(
            QStringLiteral("Failed to install hugo-extended (exit code: %1)").arg(installCode));

    onProgress(QStringLiteral("Creating Hugo site\u2026\n"));
    // "--force": the generator must write into the folder although package.json is there.
    const QStringList generator = {QStringLiteral("x"),   QStringLiteral("hugo-extended"),
                                   QStringLiteral("new"), QStringLiteral("site"),
                                   QStringLiteral("."),   QStringLiteral("--force")};
    const int generatorCode = co_await runBun(generator, folder, onProgress);
    if (generatorCode != 0)
        throw OperationFailure(
            QStringLiteral("Failed to create Hugo site (exit code: %1)").arg(generatorCode));

    onProgress(QStringLiteral("\nConfiguring project\u2026\n"));
    // Read again because the install or the generator may have changed the file; saving the
    // earlier object would undo that. If the file is no longer there, the template from the start
    // is used.
    if (QFileInfo::exists(packageJsonPath(folder))) {
        onProgress(QStringLiteral("Updating package.json\u2026\n"));
        object = co_await readPackageJson(folder);
        Json devDependencies = objectMember(object, "devDependencies");
        devDependencies["hugo-extended"] = "^0";
        object["devDependencies"] = std::move(devDependencies);
    }
    setNameUnlessSet(object, name);

    // Unlike in the Eleventy project, "build" and "start" are replaced even when present; other
    // scripts stay.
    Json scripts = objectMember(object, "scripts");
    scripts["build"] = "hugo";
    scripts["start"] = "hugo server";
    object["scripts"] = std::move(scripts);

    Json section = objectMember(object, "vok");
    section["directory"] = "public";
    object["vok"] = std::move(section);
    co_return co_await saveConfiguredProject(folder, std::move(object), onProgress);
}

// Makes the BinaryManager on first use and keeps it for later calls. The folder becomes the
// child's working directory, and its output goes to the callback.
QCoro::Task<int> ProjectService::runBun(QStringList arguments, QString folder,
                                        TextCallback onOutput) {
    if (!m_binaryManager)
        m_binaryManager = std::make_shared<BinaryManager>();
    // A local copy, so that the manager stays alive during the wait for the path.
    std::shared_ptr<BinaryManager> binaryManager = m_binaryManager;
    const QString bunPath = co_await binaryManager->getBunPath();
    co_return co_await runProcessWithOutput(bunPath, std::move(arguments), std::move(folder),
                                            std::move(onOutput));
}

QCoro::Task<int> ProjectService::runProcessWithOutput(QString executable, QStringList arguments,
                                                      QString workingDirectory,
                                                      TextCallback onOutput) {
    // Deleted later: the last signal of the process is still being delivered when this resumes.
    // The runtime's folder goes first on PATH, so that what Bun starts finds Bun.
    std::unique_ptr<ChildProcess, DeleteLater> process(new ChildProcess(
        {executable, arguments, workingDirectory,
         ProcessUtils::buildEnvironmentWithBinaries({executable}), /*nullInput=*/true},
        std::move(onOutput)));
    // Only a process that cannot start is an exception. A non-zero exit code is returned as a
    // normal value, and the caller decides what it means.
    if (!co_await process->start())
        throw Exception(
            QStringLiteral("Cannot start %1: %2").arg(executable, process->errorString()));
    co_return co_await process->waitForExit();
}

} // namespace vok
