#pragma once

#include <optional>

#include <QList>
#include <QString>

namespace vok {

// A team that an API key may publish for.
struct Team {
    QString id; // never empty
    std::optional<QString> name;

    friend bool operator==(const Team&, const Team&) = default;
};

// The teams a service offers a key, and the page where new teams are made.
struct TeamListResponse {
    QList<Team> teams;
    QString adminUrl;

    friend bool operator==(const TeamListResponse&, const TeamListResponse&) = default;
};

// The user's answer to a team choice.
struct TeamSelectionResult {
    enum class Kind { selected, refresh, createNew, cancelled };

    Kind kind = Kind::cancelled;
    QString teamId; // only for selected

    static TeamSelectionResult teamSelected(QString teamId) {
        return {Kind::selected, std::move(teamId)};
    }
    static TeamSelectionResult refreshTeamList() { return {Kind::refresh, {}}; }
    static TeamSelectionResult createNewTeam() { return {Kind::createNew, {}}; }
    static TeamSelectionResult cancelled() { return {Kind::cancelled, {}}; }

    friend bool operator==(const TeamSelectionResult&, const TeamSelectionResult&) = default;
};

} // namespace vok
