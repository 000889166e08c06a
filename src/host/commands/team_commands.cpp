/*
 * Carries out the teams commands on the metadata store and turns the outcome into text and an exit
 * status. run() picks the branch by the first word together with the number of words, so a known
 * action with too few or too many words falls through to the UsageError at the end. Changes are
 * confirmed on m_out with status 0; a refusal goes to m_err with status 1.
 */
#include "host/commands/team_commands.h"

#include "host/commands/command_arguments.h"
#include "host/commands/data_stores.h"
#include "host/commands/store_settings.h"
#include "host/protocol/api_request.h"

namespace vok::host {

int TeamCommands::run(const QStringList& list) {
    const CommandArguments arguments = StoreSettings::arguments(list, {QStringLiteral("--name")});
    const QStringList& words = arguments.words;
    // value(0) gives an empty action when there are no words, which matches no branch and ends in
    // the UsageError.
    const QString action = words.value(0);
    DataStores data(arguments);
    const auto done = [this](const QString& text) {
        m_out << text << "\n";
        m_out.flush();
        return 0;
    };
    const auto failed = [this](const QString& text) {
        m_err << "vok-host: " << text << "\n";
        m_err.flush();
        return 1;
    };
    if (action == QLatin1String("add") && words.size() == 2) {
        // Without --name the team's ID serves as its name too.
        const QString name = arguments.options.value(QStringLiteral("--name"), words[1]);
        data.metadata().addTeam({words[1], name});
        return done(QStringLiteral("Team %1 (%2) kept").arg(words[1], name));
    }
    if (action == QLatin1String("add-key") && words.size() == 3) {
        bool ok = false;
        const qint64 key = words[2].toLongLong(&ok);
        // A KEY_ID that is not a number stops at !ok, before the store is asked.
        if (!ok || !data.metadata().addTeamMember(words[1], key))
            return failed(QStringLiteral("no team %1 or no active key %2 (see vok-host teams list "
                                         "and vok-host keys list)")
                              .arg(words[1], words[2]));
        return done(QStringLiteral("Key %1 publishes for team %2").arg(key).arg(words[1]));
    }
    if (action == QLatin1String("require") && words.size() == 3) {
        // Lowercased before the check and the store, so both spellings of a domain set one rule.
        const QString domain = words[1].toLower();
        if (!ApiRequest::isDomainName(domain))
            return failed(QStringLiteral("%1 is not a domain name").arg(words[1]));
        if (!data.metadata().requireTeam(domain, words[2]))
            return failed(QStringLiteral("no team %1").arg(words[2]));
        return done(QStringLiteral("Only team %1 publishes %2").arg(words[2], domain));
    }
    if (action == QLatin1String("list") && words.size() == 1) {
        const QList<MetadataStore::Team> teams = data.metadata().teams();
        for (const MetadataStore::Team& team : teams)
            m_out << team.id << "\t" << team.name << "\n";
        if (teams.isEmpty())
            m_out << "No teams\n";
        m_out.flush();
        return 0;
    }
    throw UsageError(
        QStringLiteral("teams takes add ID, add-key ID KEY_ID, require DOMAIN ID or list"));
}

} // namespace vok::host
