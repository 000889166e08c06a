#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include <QCoroTask>

#include "cli/step_printer.h"
#include "models/launch_result.h"
#include "models/project.h"
#include "models/site.h"
#include "models/team.h"
#include "publish/launch_handle.h"

class QCommandLineParser;

namespace vok {

class Console;
class LaunchService;
class PreferencesService;
class ProjectService;

// What `vok launch` was asked to do.
struct LaunchOptions {
    QString projectDir = QStringLiteral("."); // relative to the working folder, or absolute
    std::optional<QString> siteName;
    std::optional<QString> teamId;
    bool json = false;
    bool useHashCache = true; // read only the files that changed since the last launch
    bool dryRun = false;      // stop before anything that changes the service
};

// `vok launch`: publishes a site of a project folder with the launch the window runs, and shows
// its steps on the console. The project is read as the app reads it, the API key comes from the
// environment or from the entry the app keeps for the site's service, and a team, when the
// domain needs one, comes from the command line, since nobody may be there to choose.
class LaunchCommand : public QObject {
    Q_OBJECT
public:
    LaunchCommand(Console& console, ProjectService& projects, PreferencesService& preferences,
                  LaunchService& launches, QObject* parent = nullptr);

    static QString summary();
    static void describe(QCommandLineParser& parser);
    // Throws CommandError for arguments that do not make a launch.
    static LaunchOptions options(const QCommandLineParser& parser);

    // environmentKey: the value of VOK_API_KEY when it is set. Gives the exit status: 0 when the
    // site is live, 1 when the launch failed, 2 for a setup that cannot launch, 130 when
    // interrupted. Never throws.
    QCoro::Task<int> run(LaunchOptions options, std::optional<QString> environmentKey);

    // SIGINT or SIGTERM: cancels the launch as the window's stop button does. True when the
    // command ends by itself soon after; false when nothing runs that needs to end first.
    bool interrupt();

private:
    QCoro::Task<int> publish(std::optional<QString> environmentKey);
    QCoro::Task<ProjectPtr> loadProject();
    SitePtr chooseSite(const ProjectPtr& project) const;
    QCoro::Task<QString> apiKeyFor(SitePtr site, std::optional<QString> environmentKey);
    QCoro::Task<TeamSelectionResult> answerTeamChoice(TeamListResponse response);
    void onStep(const LaunchStepPtr& step);
    int reportOutcome(const LaunchResult& result);
    Json resultJson(int exitStatus) const;

    Console& m_console;
    ProjectService& m_projects;
    PreferencesService& m_preferences;
    LaunchService& m_launches;
    LaunchOptions m_options;
    std::optional<StepPrinter> m_printer;

    ProjectPtr m_project;
    SitePtr m_site;
    std::shared_ptr<LaunchHandle> m_launch; // while the launch runs
    bool m_interrupted = false;
    LaunchStepPtr m_failedStep;
    QString m_error; // the one line printed when the command does not succeed
    // The teams offered when the domain asked for one and no --team was given.
    std::optional<TeamListResponse> m_teamsWithoutChoice;
};

} // namespace vok
