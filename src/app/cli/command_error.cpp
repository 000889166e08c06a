#include "cli/command_error.h"

namespace vok {

QString userText(const QString& displayText) {
    static const QString prefix = QStringLiteral("Exception: ");
    return displayText.startsWith(prefix) ? displayText.mid(prefix.size()) : displayText;
}

QString userText(const std::exception_ptr& error) {
    return userText(displayText(error));
}

} // namespace vok
