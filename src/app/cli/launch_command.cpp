/*
 * Carries a launch from the command line to an exit status. The parsed arguments become
 * LaunchOptions, which run() stores before it awaits publish(); publish() loads the project, picks
 * the site, finds the API key and only then starts the launch. The callbacks and reportOutcome()
 * leave what went wrong in m_error, m_failedStep and m_teamsWithoutChoice, and run() turns these
 * into the error text and, in JSON mode, the closing result object. interrupt() may come while a
 * step is awaited: it sets m_interrupted, and cancels through m_launch when a launch is under way.
 */
#include "cli/launch_command.h"

#include <exception>

#include <QCommandLineParser>
#include <QDir>

#include "cli/command_error.h"
#include "cli/console.h"
#include "cli/option_names.h"
#include "publish/launch_service.h"
#include "services/preferences_service.h"
#include "services/project_service.h"

namespace vok {

namespace {

// Both chooseSite() errors that concern --site end with this list, so the message itself shows the
// names that would work.
QString siteNames(const ProjectPtr& project) {
    QStringList names;
    for (const SitePtr& site : project->sites())
        names.append(site->name());
    return names.join(QStringLiteral(", "));
}

} // namespace

// The console and the three services are held by reference, so they must outlive the command.
LaunchCommand::LaunchCommand(Console& console, ProjectService& projects,
                             PreferencesService& preferences, LaunchService& launches,
                             QObject* parent)
    : QObject(parent), m_console(console), m_projects(projects), m_preferences(preferences),
      m_launches(launches) {}

QString LaunchCommand::summary() {
    return QStringLiteral("Build a project and publish one of its sites");
}

// Options are declared under the same constants that options() looks up, so the two cannot drift
// apart. An option with a value name, such as NAME or ID, takes a value; one without is a plain
// switch.
void LaunchCommand::describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Builds the project in PROJECT_DIR and publishes one of its sites, with the same steps as "
        "the window's launch: the \"build\" script through the managed Bun runtime (when the "
        "project has one), service discovery, the bundle, the parts the service lacks, and "
        "finalization.\n"
        "\n"
        "The API key is the value of VOK_API_KEY when that is set, else the key stored for the "
        "site's service (the app's Settings, or `vok key set SERVICE`).\n"
        "\n"
        "On a terminal each step is one line that changes as the step goes on, with its log "
        "under it; otherwise each change of a step and each log line is a line of its own. "
        "With --json, standard output holds only JSON objects, one per line: "
        "{\"type\":\"step\",\"title\",\"status\",\"message\",\"durationSeconds\","
        "\"progress\"} when a step starts and whenever its state changes, "
        "{\"type\":\"log\",\"title\",\"line\"} once for each log line of a step, then one "
        "{\"type\":\"result\",\"success\",\"exitCode\",...}.\n"
        "\n"
        "Exit status: 0 the site is live; 1 the launch failed; 2 a usage or setup error (no "
        "package.json, no site, several sites and no --site, no API key, a domain that requires "
        "a team and no --team: the teams are then listed on standard error); 130 interrupted "
        "by SIGINT or SIGTERM, which cancel the launch and wait for it to stop."));
    // This only feeds the help text: QCommandLineParser does not enforce the number of positional
    // arguments, so options() counts them itself.
    parser.addPositionalArgument(
        QStringLiteral("PROJECT_DIR"),
        QStringLiteral("The project folder, which holds package.json (default: the current "
                       "folder)."),
        QStringLiteral("[PROJECT_DIR]"));
    parser.addOption({kSiteOption,
                      QStringLiteral("The site to publish: its name under \"vok\".\"sites\" in "
                                     "package.json. Needed when the project has several."),
                      QStringLiteral("NAME")});
    parser.addOption({kTeamOption,
                      QStringLiteral("The team to publish for, when the domain requires one."),
                      QStringLiteral("ID")});
    parser.addOption(
        {kJsonOption, QStringLiteral("Print the steps and the result as JSON lines.")});
    parser.addOption(
        {kNoCacheOption, QStringLiteral("Read and hash every file of the site, instead of only "
                                        "those that changed since the last launch.")});
    parser.addOption(
        {kDryRunOption, QStringLiteral("Stop before anything that changes the service: build, make "
                                       "the bundle, ask the service what it lacks, and say what a "
                                       "launch would send, with warnings about what looks "
                                       "published by mistake.")});
}

// Checks only what the arguments alone can show; whether the folder and the site exist is found
// out in loadProject() and chooseSite().
LaunchOptions LaunchCommand::options(const QCommandLineParser& parser) {
    // The first positional argument is the command's own name.
    const QStringList positional = parser.positionalArguments().mid(1);
    // With the command name dropped, "launch a b" leaves two entries and is refused, while
    // "launch" alone leaves none and keeps the default folder.
    if (positional.size() > 1)
        throw CommandError(QStringLiteral("launch takes one project folder, not %1: %2")
                               .arg(positional.size())
                               .arg(positional.join(QLatin1Char(' '))));
    LaunchOptions options;
    if (!positional.isEmpty())
        options.projectDir = positional.first();
    // An empty --site value still counts as given, so chooseSite() looks it up instead of falling
    // back to a sole site.
    if (parser.isSet(kSiteOption))
        options.siteName = parser.value(kSiteOption);
    if (parser.isSet(kTeamOption)) {
        options.teamId = parser.value(kTeamOption);
        // An empty ID would otherwise count as a choice in answerTeamChoice() and be passed on as
        // the selected team.
        if (options.teamId->isEmpty())
            throw CommandError(QStringLiteral("--team needs a team ID"));
    }
    options.json = parser.isSet(kJsonOption);
    options.useHashCache = !parser.isSet(kNoCacheOption);
    options.dryRun = parser.isSet(kDryRunOption);
    return options;
}

// The parameters are taken by value because the coroutine's frame must keep them across
// suspensions. The outcome fields are not cleared here, so each run needs a command object of its
// own.
QCoro::Task<int> LaunchCommand::run(LaunchOptions options, std::optional<QString> environmentKey) {
    m_options = std::move(options);
    // The printer must exist before publish() runs, because onStep(), interrupt() and
    // reportOutcome() use it without a check.
    m_printer.emplace(m_console, StepPrinter::modeFor(m_console, m_options.json));
    int status = kExitFailure;
    std::exception_ptr error;
    try {
        status = co_await publish(std::move(environmentKey));
    } catch (...) {
        // The exception is only kept here, so that a thrown error and one set by reportOutcome()
        // go through the same printing below.
        error = std::current_exception();
    }
    if (error) {
        status = exitStatusOf(error);
        m_error = userText(error);
    }
    if (!m_error.isEmpty()) {
        // The error gets ", one of:" and then an indented line for each team, its ID and name
        // parted by a tab. A team without a name leaves nothing after the tab.
        if (m_teamsWithoutChoice && !m_teamsWithoutChoice->teams.isEmpty()) {
            m_console.error(m_error + QStringLiteral(", one of:"));
            for (const Team& team : m_teamsWithoutChoice->teams)
                m_console.err(
                    QStringLiteral("  %1\t%2\n").arg(team.id, team.name.value_or(QString())));
        } else {
            m_console.error(m_error);
        }
    }
    // Written on success and failure alike, once publish() has ended, so it closes the JSON
    // output.
    if (m_printer->mode() == StepPrinter::Mode::json)
        m_console.out(QString::fromUtf8(encodeCompactJson(resultJson(status))) + QLatin1Char('\n'));
    co_return status;
}

QCoro::Task<int> LaunchCommand::publish(std::optional<QString> environmentKey) {
    // m_project and m_site are set as soon as each is known, so that resultJson() can name them
    // when a later step throws: with several sites and no --site, the result has the project but
    // no site.
    m_project = co_await loadProject();
    m_site = chooseSite(m_project);
    const QString apiKey = co_await apiKeyFor(m_site, std::move(environmentKey));
    // Must come before the launch starts, since step texts and log lines are redacted as they
    // arrive.
    m_console.addSecret(apiKey);
    // An interrupt during the waits above found no launch to cancel and only set the flag, so it
    // takes effect here. Nothing is awaited between this check and the setting of m_launch.
    if (m_interrupted)
        throw CommandError(QStringLiteral("interrupted before the launch started"),
                           kExitInterrupted);

    const LaunchStepCallback onStepCallback = [this](const LaunchStepPtr& step) { onStep(step); };
    // The lambda is no coroutine itself: it hands back the task of the member function, whose own
    // frame holds the response while the launch waits for the answer.
    const LaunchService::TeamSelectionCallback onTeamSelection = [this](TeamListResponse response) {
        return answerTeamChoice(std::move(response));
    };
    // Must precede start(), as this is a setting of the service and not an argument of the launch.
    m_launches.setRemembersHashes(m_options.useHashCache);
    LaunchService::StartedLaunch launch =
        m_launches.start(apiKey, onStepCallback, onTeamSelection, m_project, m_site,
                         m_options.dryRun ? LaunchRun::Mode::preview : LaunchRun::Mode::publish);
    // From here until the reset below, interrupt() has something to cancel.
    m_launch = launch.handle;
    const LaunchResult result = co_await std::move(launch.result);
    m_launch.reset();
    co_return reportOutcome(result);
}

// An absolute argument is kept and a relative one is joined to the working folder: from /work/app,
// "../site/" becomes /work/site and the default "." becomes /work/app.
QCoro::Task<ProjectPtr> LaunchCommand::loadProject() {
    const QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(m_options.projectDir));
    // A path that names a plain file fails here too, with the same message.
    if (!QFileInfo(folder).isDir())
        throw CommandError(QStringLiteral("no such folder: ") + folder);
    // Only the path of the project is read; everything else comes from its package.json.
    auto listed = std::make_shared<Project>(QString(), folder);
    const Result<ProjectPtr> loaded = co_await m_projects.reloadProject(listed);
    if (!loaded.isSuccess())
        throw CommandError(loaded.error());
    co_return loaded.value();
}

// Settles on one site or throws; the first site is taken only when it is the sole one, so the
// order in package.json does not decide what goes live.
SitePtr LaunchCommand::chooseSite(const ProjectPtr& project) const {
    const QList<SitePtr>& sites = project->sites();
    if (sites.isEmpty())
        throw CommandError(QStringLiteral("%1 has no site to launch: add one under "
                                          "\"vok\".\"sites\" in its package.json")
                               .arg(project->path()));
    // A given name is looked up even when there is just one site, so a mistyped --site fails
    // instead of publishing that one.
    if (m_options.siteName) {
        if (SitePtr site = project->findSite(*m_options.siteName))
            return site;
        // One arg() call fills all three places at once, so a "%2" inside a path or a name is left
        // as it is.
        throw CommandError(QStringLiteral("%1 has no site named \"%2\"; its sites: %3")
                               .arg(project->path(), *m_options.siteName, siteNames(project)));
    }
    if (sites.size() > 1)
        throw CommandError(
            QStringLiteral("%1 has %2 sites; choose one with --site NAME: %3")
                .arg(project->path(), QString::number(sites.size()), siteNames(project)));
    return sites.first();
}

// The environment key wins, and the stored entries are then not read at all.
QCoro::Task<QString> LaunchCommand::apiKeyFor(SitePtr site, std::optional<QString> environmentKey) {
    if (environmentKey) {
        // An empty variable is an error rather than a reason to use the stored key, which might
        // publish under an account the caller did not mean.
        if (environmentKey->isEmpty())
            throw CommandError(QStringLiteral("VOK_API_KEY is set but empty"));
        co_return *environmentKey;
    }
    const QString service = site->service();
    std::optional<QString> stored;
    QString storeProblem;
    try {
        stored = co_await m_preferences.getApiKey(service);
    } catch (...) {
        // A store that cannot be read ends up like a missing key, but its reason is kept for the
        // message below.
        storeProblem = userText(std::current_exception());
    }
    if (stored)
        co_return *stored;
    QString message = QStringLiteral("no API key for %1: set VOK_API_KEY, or store one with "
                                     "\"vok key set %1\"")
                          .arg(service);
    if (m_preferences.unreadableApiKeyServices().contains(service))
        message += QStringLiteral(" (the stored entry is nested too deeply to read)");
    // simplified() folds line breaks into spaces, which keeps the error on one line.
    if (!storeProblem.isEmpty())
        message += QStringLiteral(" (the credential store could not be read: %1)")
                       .arg(storeProblem.simplified());
    throw CommandError(message);
}

// Runs when the launch asks for a team. The ID from --team is passed on without a look at the
// offered teams.
QCoro::Task<TeamSelectionResult> LaunchCommand::answerTeamChoice(TeamListResponse response) {
    if (m_options.teamId)
        co_return TeamSelectionResult::teamSelected(*m_options.teamId);
    // Nobody is there to choose: the launch ends, and the teams are shown with the way to
    // pass one next time.
    m_teamsWithoutChoice = std::move(response);
    // The cancelled choice ends the launch without success; reportOutcome() then recognizes the
    // case by m_teamsWithoutChoice.
    co_return TeamSelectionResult::cancelled();
}

// Keeps the latest failed step, from which reportOutcome() takes its reason and resultJson() its
// title.
void LaunchCommand::onStep(const LaunchStepPtr& step) {
    if (step->status() == LaunchStepStatus::failed)
        m_failedStep = step;
    m_printer->show(step);
}

// Only the first call during a running launch gives true. A second call gives false, and so does
// one before the launch starts, though that one still leaves the flag for publish() to find.
bool LaunchCommand::interrupt() {
    if (m_interrupted)
        return false;
    m_interrupted = true;
    if (!m_launch)
        return false;
    // m_printer is set whenever m_launch is, since run() creates it before publish() starts the
    // launch.
    m_launch->cancel();
    m_printer->notice(QStringLiteral("cancelling the launch; it stops at its next request or when "
                                     "the build ends (interrupt again to quit at once)"));
    return true;
}

// The order of the checks decides the exit status. Success comes first, so an interrupt that
// arrived too late to stop the launch still gives the success status.
int LaunchCommand::reportOutcome(const LaunchResult& result) {
    if (result.success) {
        // In JSON mode nothing is printed here, because the result object from run() tells the
        // outcome and standard output may hold only JSON.
        if (m_printer->mode() != StepPrinter::Mode::json && result.preview)
            m_console.out(QStringLiteral("Dry run of %1: nothing was changed on %2\n")
                              .arg(m_site->name(), m_site->service()));
        else if (m_printer->mode() != StepPrinter::Mode::json)
            m_console.out(
                QStringLiteral("Launched %1: %2 is live\n").arg(m_site->name(), m_site->domain()));
        return kExitSuccess;
    }
    // Comes before the look at m_failedStep, so a step that failed during a cancelled launch is
    // not reported as the cause.
    if (m_interrupted) {
        m_error = QStringLiteral("launch cancelled");
        return kExitInterrupted;
    }
    if (m_teamsWithoutChoice) {
        // Not a failure of the launch but of its setup: the same command with --team works.
        if (m_teamsWithoutChoice->teams.isEmpty())
            m_error = QStringLiteral("%1 requires a team, and the API key has none: create one "
                                     "at %2, then pass it with --team ID")
                          .arg(m_site->domain(), m_teamsWithoutChoice->adminUrl);
        else
            m_error =
                QStringLiteral("%1 requires a team; pass one with --team ID").arg(m_site->domain());
        return kExitUsage;
    }
    // Stays in place when the launch failed without any step reporting failure. Otherwise, for
    // site "blog", step "Build" and the message "exit code 1", the error reads: launch of blog
    // failed: "Build" failed: exit code 1.
    QString reason = QStringLiteral("no step reported why");
    if (m_failedStep)
        reason = QStringLiteral("\"%1\" failed: %2")
                     .arg(m_failedStep->title(),
                          userText(m_failedStep->message().value_or(QStringLiteral("no reason"))));
    m_error = QStringLiteral("launch of %1 failed: %2").arg(m_site->name(), reason);
    return kExitFailure;
}

// Leaves out the keys for what was not reached: a folder that does not exist gives neither project
// nor site, only the type, success, exit code and error, plus dryRun when asked for.
Json LaunchCommand::resultJson(int exitStatus) const {
    Json result = Json::object();
    result["type"] = "result";
    result["success"] = exitStatus == kExitSuccess;
    result["exitCode"] = exitStatus;
    if (m_options.dryRun)
        result["dryRun"] = true;
    if (m_project)
        result["project"] = toStdString(m_project->path());
    if (m_site) {
        result["site"] = toStdString(m_site->name());
        result["domain"] = toStdString(m_site->domain());
        result["service"] = toStdString(m_site->service());
    }
    // Redacted as plain text, before JSON escaping could change a secret's characters.
    if (m_failedStep)
        result["failedStep"] = toStdString(m_console.redact(m_failedStep->title()));
    if (!m_error.isEmpty())
        result["error"] = toStdString(m_console.redact(m_error));
    // An empty team list still gives "teams" as an empty array, with adminUrl beside it.
    if (m_teamsWithoutChoice) {
        Json teams = Json::array();
        for (const Team& team : m_teamsWithoutChoice->teams) {
            Json entry = Json::object();
            entry["id"] = toStdString(team.id);
            // A missing name becomes null, so each entry has both keys.
            entry["name"] = team.name ? Json(toStdString(*team.name)) : Json(nullptr);
            teams.push_back(std::move(entry));
        }
        result["teams"] = std::move(teams);
        result["adminUrl"] = toStdString(m_teamsWithoutChoice->adminUrl);
    }
    return result;
}

} // namespace vok
