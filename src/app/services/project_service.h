#pragma once

#include <QString>

#include <QCoroTask>

#include "models/project.h"
#include "models/result.h"
#include "util/json_utils.h"

namespace vok {

// Reads and writes projects' package.json files and turns them into projects.
class ProjectService {
public:
    explicit ProjectService(QString defaultServiceHost = defaultServiceHostSetting());

    static QString defaultServiceHostSetting();

    // The decoded package.json of a project folder. File and decoding errors propagate
    // (FileSystemException, FormatException, TypeError).
    static QCoro::Task<Json> readPackageJson(QString folder);

    // Replaces the folder's package.json with encodeJson(object). The file is replaced whole
    // or not at all: a failure part-way leaves the previous file as it was.
    static QCoro::Task<void> writePackageJson(QString folder, Json object);

    // Reads a listed project's package.json again. Never throws.
    QCoro::Task<Result<ProjectPtr>> reloadProject(ProjectPtr project);

    const QString& defaultServiceHost() const { return m_defaultServiceHost; }

private:
    QString m_defaultServiceHost;
};

} // namespace vok
