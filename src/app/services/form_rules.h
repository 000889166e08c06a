#pragma once

#include <optional>

#include <QString>

namespace vok {

// What the forms check before they act, as the messages they show under their fields. Nothing
// is trimmed or changed before it is checked unless a rule says so.
class FormRules {
public:
    // A new project's folder name: not empty, and only lowercase ASCII letters, digits, "-" and
    // "_".
    static std::optional<QString> projectNameError(const QString& name);
    static std::optional<QString> parentDirectoryError(const QString& directory);
    // A site's hosting provider and domain: not empty once trimmed.
    static std::optional<QString> hostingProviderError(const QString& provider);
    static std::optional<QString> domainError(const QString& domain);
};

} // namespace vok
