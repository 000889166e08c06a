/*
 * Turns the command line, minus the program name, into Qt strings and hands them to HostCommands,
 * whose result becomes the exit status.
 */
#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include "host/commands/host_commands.h"

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("vok-host"));
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QTextStream out(stdout);
    QTextStream err(stderr);
    return vok::host::HostCommands(out, err).run(arguments);
}
