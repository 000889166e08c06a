#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "util/errors.h"

namespace vok::host {

// Arguments or settings that do not make a command: told with the usage, exit status 2.
class UsageError : public Exception {
public:
    using Exception::Exception;
};

// A command's options with a value, its flags, and the words left over, in order.
struct CommandArguments {
    QHash<QString, QString> options;
    QSet<QString> flags;
    QStringList words;

    // Throws UsageError for an option that is not one of withValue or switches, or that lacks
    // its value.
    static CommandArguments parse(const QStringList& list, const QSet<QString>& withValue,
                                  const QSet<QString>& switches);

    // "name = value" lines (and "name" alone for a switch), with "#" comments: the options
    // without their "--". What the command line gave wins. Throws UsageError for a setting that
    // is not one of valued or switches.
    void readConfiguration(const QString& path, const QSet<QString>& valued,
                           const QSet<QString>& switches);

    // The value of a numeric option, or fallback without it; throws UsageError unless it is a
    // positive whole number.
    int number(const QString& option, int fallback) const;

    // --data, or where vok-host keeps its data unless told.
    QString dataFolder() const;
    // Refuses the words of a command that takes none.
    void expectNoWords(const QString& command) const;
};

} // namespace vok::host
