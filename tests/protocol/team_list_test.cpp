/*
 * Checks how the answer to a team list request is read: teams from the array under key 5, the
 * administration page from key 6. Entries that are not maps or lack an ID are dropped, and a
 * missing or empty page gives way to the default. A value of another type where a text belongs is
 * an error.
 */
#include <QCborArray>

#include <gtest/gtest.h>

#include "protocol/team_list.h"
#include "support/qt_printers.h"
#include "util/errors.h"

namespace vok {
namespace {

const QString kDefaultAdmin = QStringLiteral("https://default.example/admin");

// Of the five entries only the last two count: the first has no ID, the second an empty one, and
// the third is a number. "team-1" has no name, which is kept as nullopt and not as an empty text.
TEST(TeamListTest, OnlyMapsWithAnIdBecomeTeams) {
    const QCborMap map{
        {5, QCborArray{QCborMap{{2, QStringLiteral("No id")}}, QCborMap{{1, QString()}}, 42,
                       QCborMap{{1, QStringLiteral("team-1")}},
                       QCborMap{{1, QStringLiteral("team-2")}, {2, QStringLiteral("Two")}}}},
        {6, QStringLiteral("https://service.example/teams")}};
    const TeamListResponse response = parseTeamListResponse(map, kDefaultAdmin);
    EXPECT_EQ(response.teams, (QList<Team>{{"team-1", std::nullopt}, {"team-2", "Two"}}));
    EXPECT_EQ(response.adminUrl, "https://service.example/teams");
}

TEST(TeamListTest, WithoutAnAdministrationPageTheDefaultOne) {
    // The 7 under key 5 is not an array, which gives an empty list and no error.
    const TeamListResponse response = parseTeamListResponse(QCborMap{{5, 7}}, kDefaultAdmin);
    EXPECT_TRUE(response.teams.isEmpty());
    EXPECT_EQ(response.adminUrl, kDefaultAdmin);
}

TEST(TeamListTest, AnEmptyAdministrationPageIsNoneAndGivesTheDefaultOne) {
    // Found by the service answer fuzz target: {1: true, 6: ""} left the page empty.
    const TeamListResponse response =
        parseTeamListResponse(QCborMap{{1, true}, {6, QString()}}, kDefaultAdmin);
    EXPECT_EQ(response.adminUrl, kDefaultAdmin);
}

// A number in place of a whole team is skipped, but a number in place of its ID is an error that
// names the field.
TEST(TeamListTest, TextsOfAnotherTypeAreErrors) {
    const struct {
        const char* name;
        QCborMap map;
        const char* error;
    } rows[] = {
        {"page", QCborMap{{6, 1}},
         "Expected a text string for the administration page, found an integer"},
        {"id", QCborMap{{5, QCborArray{QCborMap{{1, 5}}}}},
         "Expected a text string for a team's ID, found an integer"},
        {"name", QCborMap{{5, QCborArray{QCborMap{{1, QStringLiteral("t")}, {2, true}}}}},
         "Expected a text string for a team's name, found a boolean"},
    };
    for (const auto& row : rows) {
        try {
            parseTeamListResponse(row.map, kDefaultAdmin);
            ADD_FAILURE() << row.name << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.displayText(), row.error) << row.name;
        }
    }
}

} // namespace
} // namespace vok
