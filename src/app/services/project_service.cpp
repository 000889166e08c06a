#include "services/project_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "build_settings.h"
#include "util/background.h"
#include "util/errors.h"

namespace vok {

namespace {

QString packageJsonPath(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("package.json"));
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("Cannot open file"), path, file.errorString());
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemException(QStringLiteral("Cannot read file"), path, file.errorString());
    return content;
}

void writeFileAtomically(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemException(QStringLiteral("Cannot open file"), path, file.errorString());
    if (file.write(content) != content.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw FileSystemException(QStringLiteral("Cannot write file"), path, error);
    }
    if (!file.commit())
        throw FileSystemException(QStringLiteral("Cannot write file"), path, file.errorString());
}

} // namespace

ProjectService::ProjectService(QString defaultServiceHost)
    : m_defaultServiceHost(std::move(defaultServiceHost)) {}

QString ProjectService::defaultServiceHostSetting() {
    return QString::fromUtf8(build::kDefaultServiceHost);
}

QCoro::Task<Json> ProjectService::readPackageJson(QString folder) {
    auto read = [path = packageJsonPath(folder)] { return decodeJson(readFile(path)); };
    co_return co_await runInBackground(std::move(read));
}

QCoro::Task<void> ProjectService::writePackageJson(QString folder, Json object) {
    auto write = [path = packageJsonPath(folder), object = std::move(object)] {
        writeFileAtomically(path, encodeJson(object));
    };
    co_await runInBackground(std::move(write));
}

QCoro::Task<Result<ProjectPtr>> ProjectService::reloadProject(ProjectPtr project) {
    const QString path = project->path();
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

} // namespace vok
