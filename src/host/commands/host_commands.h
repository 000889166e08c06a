#pragma once

#include <QStringList>
#include <QTextStream>

namespace vok::host {

// The vok-host command line: picks the command (serve, keys, teams, admin-token, gc, check,
// rollback, backup, restore), which reads its arguments, writes what it has to say to out
// (results) or err (problems) and gives the exit status; arguments that make no command get the
// usage and 2.
class HostCommands {
public:
    HostCommands(QTextStream& out, QTextStream& err) : m_out(out), m_err(err) {}

    // arguments without the program's name.
    int run(QStringList arguments);

    // Where vok-host keeps its data unless told: under the user's data directory.
    static QString defaultDataFolder();

private:
    int usage(const QString& problem);

    QTextStream& m_out;
    QTextStream& m_err;
};

} // namespace vok::host
