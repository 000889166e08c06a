/*
 * Checks form fields one at a time, returning the message to show or nullopt when the value
 * passes. The checks look at the text alone and keep no state.
 */
#include "services/form_rules.h"

namespace vok {

namespace {

// Compares ASCII ranges rather than asking QChar::isLower, which would also accept letters such as
// "é".
bool isNameCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
}

} // namespace

std::optional<QString> FormRules::projectNameError(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("Please enter a project name");
    for (const QChar c : name)
        if (!isNameCharacter(c))
            return QStringLiteral("Use lowercase letters, numbers, hyphens, and underscores only");
    return std::nullopt;
}

std::optional<QString> FormRules::parentDirectoryError(const QString& directory) {
    // Not trimmed: a single space passes.
    if (directory.isEmpty())
        return QStringLiteral("Please select a parent directory");
    return std::nullopt;
}

std::optional<QString> FormRules::hostingProviderError(const QString& provider) {
    // Trimmed for the test only; the caller's text keeps its spaces.
    if (provider.trimmed().isEmpty())
        return QStringLiteral("Please enter a hosting provider");
    return std::nullopt;
}

std::optional<QString> FormRules::domainError(const QString& domain) {
    if (domain.trimmed().isEmpty())
        return QStringLiteral("Please enter a domain");
    return std::nullopt;
}

} // namespace vok
