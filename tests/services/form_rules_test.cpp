/*
 * Checks validation rules that return std::nullopt for acceptable input and a user-facing message
 * otherwise. One test walks a table of project names, the other calls the rules for the remaining
 * fields directly. Messages are compared whole, so a change of wording in a rule needs the same
 * change here.
 */
#include <gtest/gtest.h>

#include "services/form_rules.h"

namespace vok {
namespace {

const QString kRefused =
    QStringLiteral("Use lowercase letters, numbers, hyphens, and underscores only");

TEST(FormRulesTest, ProjectNames) {
    // Spaces at either end are refused rather than trimmed, and the empty name has a message of
    // its own.
    const QList<std::pair<QString, std::optional<QString>>> cases = {
        {"my-site", std::nullopt},
        {"site_2", std::nullopt},
        {"-leading-hyphen", std::nullopt},
        {"0", std::nullopt},
        {"", QStringLiteral("Please enter a project name")},
        {"MySite", kRefused},
        {"my site", kRefused},
        {"my-site ", kRefused},
        {" my-site", kRefused},
        {"my.site", kRefused},
        {"my/site", kRefused},
        {QStringLiteral("caf\u00e9"), kRefused},
    };
    for (const auto& [name, error] : cases)
        EXPECT_EQ(FormRules::projectNameError(name), error) << name.toStdString();
}

TEST(FormRulesTest, OtherFields) {
    EXPECT_EQ(FormRules::parentDirectoryError(""), "Please select a parent directory");
    EXPECT_EQ(FormRules::parentDirectoryError("/home/me"), std::nullopt);
    // Blank input counts as missing here, while spaces around a real value pass.
    EXPECT_EQ(FormRules::hostingProviderError("  "), "Please enter a hosting provider");
    EXPECT_EQ(FormRules::hostingProviderError(" host.example "), std::nullopt);
    EXPECT_EQ(FormRules::domainError("\t"), "Please enter a domain");
    EXPECT_EQ(FormRules::domainError("example.com"), std::nullopt);
}

} // namespace
} // namespace vok
