/*
 * Turns a command's argument list and a settings file into the same options, flags and words,
 * which the commands then read through checked getters. The command line has to be parsed first:
 * the file is read into the same object afterwards and only fills in options that are not there
 * yet. Input that does not fit ends in a UsageError, a file that cannot be opened in a
 * FileSystemException.
 */
#include "host/commands/command_arguments.h"

#include <QFile>

#include "host/commands/host_commands.h"

namespace vok::host {

CommandArguments CommandArguments::parse(const QStringList& list, const QSet<QString>& withValue,
                                         const QSet<QString>& switches) {
    CommandArguments parsed;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString& argument = list[i];
        if (withValue.contains(argument)) {
            if (i + 1 >= list.size())
                throw UsageError(QStringLiteral("%1 needs a value").arg(argument));
            // The next argument is taken as the value even if it starts with "--", and stepping i
            // keeps it from being read again. An option given twice keeps its last value.
            parsed.options.insert(argument, list[++i]);
        } else if (switches.contains(argument)) {
            parsed.flags.insert(argument);
        } else if (argument.startsWith(QStringLiteral("--"))) {
            throw UsageError(QStringLiteral("Unknown option %1").arg(argument));
        } else {
            parsed.words.append(argument);
        }
    }
    return parsed;
}

void CommandArguments::readConfiguration(const QString& path, const QSet<QString>& valued,
                                         const QSet<QString>& switches) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw FileSystemException(QStringLiteral("Cannot read the configuration"), path,
                                  file.errorString());
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine()).section(u'#', 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        const QString name = QStringLiteral("--") + line.section(u'=', 0, 0).trimmed();
        const QString value = line.section(u'=', 1).trimmed();
        const bool hasValue = line.contains(u'=');
        // A file cannot name another file, even where --config is among the valued options.
        if (name == QLatin1String("--config") ||
            (hasValue ? !valued.contains(name) : !switches.contains(name)))
            throw UsageError(QStringLiteral("%1, line %2: unknown setting \"%3\"")
                                 .arg(path)
                                 .arg(lineNumber)
                                 .arg(line));
        if (hasValue && !options.contains(name))
            options.insert(name, value);
        else if (!hasValue)
            flags.insert(name);
    }
}

int CommandArguments::number(const QString& option, int fallback) const {
    if (!options.contains(option))
        return fallback;
    bool ok = false;
    const int value = options.value(option).toInt(&ok);
    // toInt also fails on text such as "60s" and on numbers too large for an int, so these are
    // refused like 0 and -1.
    if (!ok || value <= 0)
        throw UsageError(QStringLiteral("%1 must be a positive number, not \"%2\"")
                             .arg(option, options.value(option)));
    return value;
}

QString CommandArguments::dataFolder() const {
    return options.value(QStringLiteral("--data"), HostCommands::defaultDataFolder());
}

void CommandArguments::expectNoWords(const QString& command) const {
    if (!words.isEmpty())
        throw UsageError(QStringLiteral("%1 takes no %2").arg(command, words.first()));
}

} // namespace vok::host
