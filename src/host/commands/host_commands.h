#pragma once

#include <QStringList>
#include <QTextStream>

namespace vok::host {

// The vok-host command line: serve, keys add|list|revoke, check, rollback. Each command reads
// its arguments, writes what it has to say to out (results) or err (problems) and gives the
// exit status.
class HostCommands {
public:
    HostCommands(QTextStream& out, QTextStream& err) : m_out(out), m_err(err) {}

    // arguments without the program's name.
    int run(QStringList arguments);

    // Where vok-host keeps its data unless told: under the user's data directory.
    static QString defaultDataFolder();

private:
    int serve(const QStringList& arguments);
    int keys(const QStringList& arguments);
    int teams(const QStringList& arguments);
    int adminToken(const QStringList& arguments);
    int collectGarbage(const QStringList& arguments);
    int check(const QStringList& arguments);
    int rollback(const QStringList& arguments);
    int usage(const QString& problem);

    QTextStream& m_out;
    QTextStream& m_err;
};

} // namespace vok::host
