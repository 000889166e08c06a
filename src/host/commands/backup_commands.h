#pragma once

#include <QStringList>
#include <QTextStream>

namespace vok::host {

class DataFolderCopy;
class FilePartStore;
class MetadataStore;

// `vok-host backup DEST`: a copy of the data folder, consistent, taken beside a running service
// that goes on taking launches; `vok-host restore SRC`: such a copy put in place of an empty
// data folder.
class BackupCommands {
public:
    BackupCommands(QTextStream& out, QTextStream& err) : m_out(out), m_err(err) {}

    // The commands' arguments; the exit status. Throw UsageError for arguments that do not make
    // the command.
    int backup(const QStringList& arguments);
    int restore(const QStringList& arguments);

private:
    // Puts into copy the parts of from that metadata needs; gives what it lacks.
    static QStringList copyParts(const MetadataStore& metadata, const FilePartStore& from,
                                 DataFolderCopy& copy);
    int fail(const QString& problem);

    QTextStream& m_out;
    QTextStream& m_err;
};

} // namespace vok::host
