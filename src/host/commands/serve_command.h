#pragma once

#include <QSet>
#include <QString>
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

    // The service's own options (with "--"), with a value and without: the lines of a
    // configuration file that the other commands pass over, so that one file serves all.
    static QSet<QString> valuedOptions();
    static QSet<QString> switches();

private:
    QTextStream& m_out;
    QTextStream& m_err;
};

} // namespace vok::host
