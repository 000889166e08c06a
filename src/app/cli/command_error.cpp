/*
 * Takes from a caught error the text to print and the status to exit with; both work on an
 * exception_ptr, so a caller can leave its catch block first.
 */
#include "cli/command_error.h"

namespace vok {

QString userText(const QString& displayText) {
    static const QString prefix = QStringLiteral("Exception: ");
    return displayText.startsWith(prefix) ? displayText.mid(prefix.size()) : displayText;
}

QString userText(const std::exception_ptr& error) {
    return userText(displayText(error));
}

int exitStatusOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CommandError& commandError) {
        return commandError.exitStatus();
    } catch (...) {
        return kExitFailure;
    }
}

} // namespace vok
