/*
 * Turns launch records into JSON and back, and into short phrases for display. An addition loads
 * the site's file, puts the new record in front, trims the list and replaces the whole file, all
 * under one lock. Reading is lenient: a field that is absent or of the wrong type gets a default,
 * so one bad entry does not cost the others. The object keeps only its folder, and each call works
 * out the site's file anew.
 */
#include "publish/launch_history.h"

#include <chrono>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLockFile>

#include "publish/upload_formatting.h"
#include "util/atomic_file.h"
#include "util/errors.h"

namespace vok {

// Parts with nothing to tell are left out, so the list's length varies and callers cannot rely on
// positions. A failed launch that sent nothing gets no "nothing sent"; only a successful one does.
QStringList LaunchHistory::detailsOf(const LaunchRecord& record) {
    const auto files = [](qint64 count) {
        return formatCount(count, QStringLiteral("file"), QStringLiteral("files"));
    };
    QStringList details;
    if (record.partsSent > 0)
        details.append(QStringLiteral("%1 sent, %2")
                           .arg(files(record.partsSent), formatBytes(record.bytesSent)));
    else if (record.success)
        details.append(QStringLiteral("nothing sent"));
    // The count is 0 when a launch ended before its bundle was made, as in a failed build.
    if (record.files > 0)
        details.append(
            QStringLiteral("site of %1, %2").arg(files(record.files), formatBytes(record.bytes)));
    details.append(formatDuration(std::chrono::milliseconds(record.durationMs)));
    if (!record.bundleHash.isEmpty())
        details.append(QStringLiteral("bundle ") + record.bundleHash.left(12));
    return details;
}

namespace {

// How long an addition waits for another process's addition to the same site.
constexpr int kLockWaitMs = 10'000;

} // namespace

Json LaunchHistory::toJson(const LaunchRecord& record) {
    Json entry = Json::object();
    entry["started"] = record.started.toString(Qt::ISODateWithMs).toStdString();
    entry["durationMs"] = record.durationMs;
    entry["success"] = record.success;
    // Written for failures only; parse() gives both fields back as empty strings when they are
    // absent.
    if (!record.success) {
        entry["failedStep"] = record.failedStep.toStdString();
        entry["message"] = record.message.toStdString();
    }
    entry["bundleHash"] = record.bundleHash.toStdString();
    entry["files"] = record.files;
    entry["bytes"] = record.bytes;
    entry["partsSent"] = record.partsSent;
    entry["bytesSent"] = record.bytesSent;
    return entry;
}

namespace {

QString text(const Json& entry, const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                : QString();
}

// A number with a fraction, such as 1.5, is not an integer in the JSON and gives 0, like a missing
// one.
qint64 number(const Json& entry, const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

// The records of a history file, newest first; an entry that is not one is left out.
QList<LaunchRecord> parse(const QByteArray& bytes) {
    QList<LaunchRecord> records;
    try {
        const Json document = decodeJson(bytes);
        const auto launches = document.find("launches");
        if (launches == document.end() || !launches->is_array())
            return records;
        for (const Json& entry : *launches) {
            if (!entry.is_object())
                continue;
            LaunchRecord record;
            record.started = QDateTime::fromString(text(entry, "started"), Qt::ISODateWithMs);
            // The start time is the one field an entry must have; without a valid one it is
            // skipped.
            if (!record.started.isValid())
                continue;
            record.durationMs = number(entry, "durationMs");
            const auto success = entry.find("success");
            // A missing or non-boolean value counts as a failed launch.
            record.success =
                success != entry.end() && success->is_boolean() && success->get<bool>();
            record.failedStep = text(entry, "failedStep");
            record.message = text(entry, "message");
            record.bundleHash = text(entry, "bundleHash");
            record.files = number(entry, "files");
            record.bytes = number(entry, "bytes");
            record.partsSent = number(entry, "partsSent");
            record.bytesSent = number(entry, "bytesSent");
            records.append(record);
        }
    } catch (const Error&) {
        // A damaged history is no history.
    }
    return records;
}

} // namespace

LaunchHistory::LaunchHistory(QString folder) : m_folder(std::move(folder)) {}

// The name is a hash because a project path holds separators that a file name cannot. SHA-256
// gives 64 hex digits, of which the first 32 are kept. The path is hashed as spelled, so another
// spelling of the same folder leads to another file. Changing the key or the cut would orphan
// existing histories.
QString LaunchHistory::fileOf(const QString& projectPath, const QString& siteName) const {
    const QByteArray key = (projectPath + QLatin1Char(':') + siteName).toUtf8();
    const QByteArray name =
        QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32);
    return QDir(m_folder).filePath(QString::fromLatin1(name) + QStringLiteral(".json"));
}

// Takes no lock: the file is replaced atomically, so a reader sees either the old list or the new
// one, whole.
QList<LaunchRecord> LaunchHistory::load(const QString& projectPath, const QString& siteName) const {
    QFile file(fileOf(projectPath, siteName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

void LaunchHistory::append(const QString& projectPath, const QString& siteName,
                           const LaunchRecord& record) const {
    const QString path = fileOf(projectPath, siteName);
    // Must come before the lock, whose own file lies in this folder.
    if (!QDir().mkpath(m_folder))
        throw FileSystemException(QStringLiteral("Cannot make the launch history's folder"),
                                  m_folder);
    // Held until the function returns, so it covers the read, the change and the write. It is a
    // separate file because the history file itself gets replaced.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs))
        throw FileSystemException(QStringLiteral("The launch history is locked"), path);
    QList<LaunchRecord> records = load(projectPath, siteName);
    records.prepend(record);
    // With 50 kept, a new launch makes 51, and the cut drops the last, which is the oldest.
    if (records.size() > kKeptLaunches)
        records.resize(kKeptLaunches);
    Json launches = Json::array();
    for (const LaunchRecord& kept : records)
        launches.push_back(toJson(kept));
    Json document = Json::object();
    // Not read back by parse(); they tell whose history this is, which the hashed file name
    // cannot.
    document["project"] = projectPath.toStdString();
    document["site"] = siteName.toStdString();
    document["launches"] = std::move(launches);
    writeFileAtomically(path, encodeJson(document));
}

} // namespace vok
