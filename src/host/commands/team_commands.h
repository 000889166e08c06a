#pragma once

#include <QStringList>
#include <QTextStream>

namespace vok::host {

// `vok-host teams`: add, add-key, require and list.
class TeamCommands {
public:
    TeamCommands(QTextStream& out, QTextStream& err) : m_out(out), m_err(err) {}

    // The command's arguments; the exit status. Throws UsageError for arguments that do not
    // make the command.
    int run(const QStringList& arguments);

private:
    QTextStream& m_out;
    QTextStream& m_err;
};

} // namespace vok::host
