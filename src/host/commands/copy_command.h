#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace vok::host {

class FilePartStore;
class PartStore;

// `vok-host copy --from DIR`: moves a one-machine data folder up into the stores that the
// settings name (a bucket and PostgreSQL). Parts go first, then the metadata that names them,
// so that no release in the stores ever lacks its parts; both by what is missing only, so
// that a copy cut short is finished by running it again.
class CopyCommand {
public:
    CopyCommand(QTextStream& out, QTextStream& err) : m_out(out), m_err(err) {}

    // The command's arguments; the exit status. Throws UsageError for arguments that do not
    // make the command.
    int run(const QStringList& arguments);

private:
    // Streams the part into to, checked against its name on the way. False when from has it
    // no longer.
    static bool copyPart(const FilePartStore& from, PartStore& to, const QString& hash);

    QTextStream& m_out;
    QTextStream& m_err;
};

} // namespace vok::host
