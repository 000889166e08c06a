/*
 * Reads the team list out of a decoded response map. The administration page is settled first, so
 * it is in the result even when there is no array of teams; the teams follow in the order sent.
 */
#include "protocol/team_list.h"

#include <QCborArray>

#include "protocol/response_decoder.h"

namespace vok {

TeamListResponse parseTeamListResponse(const QCborMap& map, const QString& defaultAdminUrl) {
    TeamListResponse response;
    response.adminUrl = parseCborOptionalText(map, 6, QStringLiteral("the administration page"))
                            .value_or(QString());
    // An empty text names no page: a "create a team" button must lead somewhere.
    if (response.adminUrl.isEmpty())
        response.adminUrl = defaultAdminUrl;
    // Keys 5 and 6 hold other things here than kBytesKey and kHashListKey name.
    const QCborValue teams = map.value(5);
    if (!teams.isArray())
        return response;
    for (const QCborValue& element : teams.toArray()) {
        if (!element.isMap())
            continue;
        const QCborMap team = element.toMap();
        const QString id =
            parseCborOptionalText(team, 1, QStringLiteral("a team's ID")).value_or(QString());
        // Read before the ID is tested, so a mistyped name throws even for a team without an ID.
        std::optional<QString> name =
            parseCborOptionalText(team, 2, QStringLiteral("a team's name"));
        if (!id.isEmpty())
            response.teams.append(Team{id, std::move(name)});
    }
    return response;
}

} // namespace vok
