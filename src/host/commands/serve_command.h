#pragma once

#include <QStringList>
#include <QTextStream>

namespace vok::host {

// `vok-host serve`: the publication API and the sites, with the options of the command line and
// of a configuration file, until SIGINT or SIGTERM.
class ServeCommand {
public:
    ServeCommand(QTextStream& out, QTextStream& err) : m_out(out), m_err(err) {}

    // The command's arguments; the exit status. Throws UsageError for arguments that do not
    // make the command, Error for a failure to start.
    int run(const QStringList& arguments);

private:
    QTextStream& m_out;
    QTextStream& m_err;
};

} // namespace vok::host
