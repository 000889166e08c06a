#pragma once

#include <exception>

#include <QString>

#include "util/errors.h"

namespace vok {

// The exit statuses of the vok command. Scripts and CI jobs branch on them, so they never change
// meaning.
enum ExitStatus : int {
    kExitSuccess = 0,      // the command did what it was asked (for a launch: the site is live)
    kExitFailure = 1,      // it ran and failed (a launch that failed, a service that refused)
    kExitUsage = 2,        // bad arguments or a setup that cannot work (no package.json, no key)
    kExitInterrupted = 130 // stopped by SIGINT or SIGTERM, as shells report a Ctrl-C
};

// A failure that ends a command before or instead of its work, with the status it exits with.
// The message is one line meant for the user; it never holds a secret.
class CommandError : public Error {
public:
    CommandError(QString message, int exitStatus = kExitUsage)
        : Error(std::move(message)), m_exitStatus(exitStatus) {}
    int exitStatus() const { return m_exitStatus; }
    QString displayText() const override { return message(); }

private:
    int m_exitStatus;
};

// The text of a caught error as the command line shows it: the display text without the
// "Exception: " that services put in front, which says nothing to a person reading a terminal.
QString userText(const std::exception_ptr& error);
QString userText(const QString& displayText);

// The status a command exits with for a caught error: a CommandError's own, kExitFailure for
// anything else.
int exitStatusOf(const std::exception_ptr& error);

} // namespace vok
