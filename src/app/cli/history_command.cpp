/*
 * Prints the recorded launches of a project's sites, as text or as one JSON object per line.
 * options turns the parsed arguments into HistoryOptions; run makes the folder absolute, reads the
 * project from it, picks the sites, and loads and prints the records of one site after the other.
 * Records are printed in the order in which the history returns them. Wrong arguments and a
 * project that cannot be read leave as CommandError, so the caller has to turn them into a message
 * and an exit status.
 */
#include "cli/history_command.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include "cli/command_error.h"
#include "cli/console.h"
#include "cli/option_names.h"
#include "publish/launch_history.h"
#include "publish/upload_formatting.h"
#include "services/project_service.h"
#include "util/background.h"
#include "util/json_utils.h"

namespace vok {

namespace {

std::string toStd(const QString& text) {
    return text.toStdString();
}

// A record does not need to know its site here: type and site are set first, and update then adds
// the fields that LaunchHistory makes of the record.
Json recordJson(const QString& site, const LaunchRecord& record) {
    Json entry = Json::object();
    entry["type"] = "launch";
    entry["site"] = toStd(site);
    entry.update(LaunchHistory::toJson(record));
    return entry;
}

// "launched" and the padded "failed  " are both eight characters wide, so the details start in the
// same column. A failed launch gets a second line with its step and message. run indents the first
// line by two spaces and this one brings its own four, so it stands below its launch.
QString recordLine(const LaunchRecord& record) {
    QString line = record.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                   QStringLiteral("  ") +
                   (record.success ? QStringLiteral("launched") : QStringLiteral("failed  ")) +
                   QStringLiteral("  ");
    line += LaunchHistory::detailsOf(record).join(QStringLiteral(", "));
    if (!record.success)
        line += QStringLiteral("\n    at \"%1\": %2").arg(record.failedStep, record.message);
    return line;
}

} // namespace

HistoryCommand::HistoryCommand(Console& console, ProjectService& projects,
                               std::shared_ptr<const LaunchHistory> history)
    : m_console(console), m_projects(projects), m_history(std::move(history)) {}

QString HistoryCommand::summary() {
    return QStringLiteral("Print the last launches of a project's sites");
}

void HistoryCommand::describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral(
        "Prints the last launches of the sites of the project in PROJECT_DIR, newest first, "
        "from the window and from vok alike: when each started, whether the site went live or "
        "which step failed and why, the files and bytes sent, how long it took, and its "
        "bundle. The last 50 launches of each site are kept.\n"
        "\n"
        "With --json, one JSON object per line: {\"type\":\"launch\",\"site\",\"started\","
        "\"durationMs\",\"success\",\"failedStep\",\"message\",\"bundleHash\",\"files\","
        "\"bytes\",\"partsSent\",\"bytesSent\"}.\n"
        "\n"
        "Exit status: 0 printed; 2 no such folder, no package.json or no such site."));
    parser.addPositionalArgument(
        QStringLiteral("PROJECT_DIR"),
        QStringLiteral("The project folder (default: the current folder)."),
        QStringLiteral("[PROJECT_DIR]"));
    parser.addOption({kSiteOption,
                      QStringLiteral("Only this site: its name under \"vok\".\"sites\"."),
                      QStringLiteral("NAME")});
    parser.addOption({kJsonOption, QStringLiteral("Print JSON lines.")});
}

HistoryOptions HistoryCommand::options(const QCommandLineParser& parser) {
    // The first positional argument is the command's own name. "vok history app" gives "history"
    // and "app", of which "app" remains; with no folder the list is empty and projectDir keeps its
    // default.
    const QStringList positional = parser.positionalArguments().mid(1);
    if (positional.size() > 1)
        throw CommandError(QStringLiteral("history takes one project folder"));
    HistoryOptions options;
    if (!positional.isEmpty())
        options.projectDir = positional.first();
    if (parser.isSet(kSiteOption))
        options.siteName = parser.value(kSiteOption);
    options.json = parser.isSet(kJsonOption);
    return options;
}

QCoro::Task<int> HistoryCommand::run(HistoryOptions options) {
    // A relative folder is taken from the current one and an absolute one is kept; cleanPath then
    // removes "." and "..". In /work/app, "../site" becomes /work/site. The history is looked up
    // by this same text further down, so both uses have to get the same form.
    const QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(options.projectDir));
    // isDir is false for a missing path and for a plain file, so both end with this message.
    if (!QFileInfo(folder).isDir())
        throw CommandError(QStringLiteral("no such folder: ") + folder);
    // The Project passed in has no name and serves only to say which folder to read; the project
    // used from here on is the one in the result.
    const Result<ProjectPtr> loaded =
        co_await m_projects.reloadProject(std::make_shared<Project>(QString(), folder));
    if (!loaded.isSuccess())
        throw CommandError(loaded.error());
    const ProjectPtr project = loaded.value();
    QList<SitePtr> sites = project->sites();
    if (options.siteName) {
        const SitePtr site = project->findSite(*options.siteName);
        if (!site)
            throw CommandError(
                QStringLiteral("%1 has no site named \"%2\"").arg(folder, *options.siteName));
        sites = {site};
    }
    for (const SitePtr& site : sites) {
        // Without a history every site counts as never launched. The lambda holds its own copies
        // of the history pointer, the folder and the site name, so it does not depend on this
        // object or on the loop while it runs.
        const QList<LaunchRecord> records =
            m_history
                ? co_await runInBackground([history = m_history, folder, name = site->name()] {
                      return history->load(folder, name);
                  })
                : QList<LaunchRecord>();
        // In JSON mode a site without launches prints nothing, which keeps every line a launch
        // object; the text form prints a heading for it with "no launches yet".
        if (options.json) {
            for (const LaunchRecord& record : records)
                m_console.out(
                    QString::fromUtf8(encodeCompactJson(recordJson(site->name(), record))) +
                    QLatin1Char('\n'));
            continue;
        }
        m_console.out(QStringLiteral("%1 (%2): %3\n")
                          .arg(site->name(), site->domain(),
                               records.isEmpty()
                                   ? QStringLiteral("no launches yet")
                                   : formatCount(records.size(), QStringLiteral("launch"),
                                                 QStringLiteral("launches"))));
        for (const LaunchRecord& record : records)
            m_console.out(QStringLiteral("  ") + recordLine(record) + QLatin1Char('\n'));
    }
    // Finding no launches at all is a success too.
    co_return kExitSuccess;
}

} // namespace vok
