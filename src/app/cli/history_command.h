#pragma once

#include <memory>
#include <optional>

#include <QString>

#include <QCoroTask>

class QCommandLineParser;

namespace vok {

class Console;
class LaunchHistory;
class ProjectService;

// What `vok history` was asked to do.
struct HistoryOptions {
    QString projectDir = QStringLiteral(".");
    std::optional<QString> siteName; // none: every site of the project
    bool json = false;
};

// `vok history`: the last launches of a project's sites, newest first, as the window's launch
// view shows them: when, how each ended (the failed step and its message), the bundle, what was
// sent and how long it took.
class HistoryCommand {
public:
    HistoryCommand(Console& console, ProjectService& projects,
                   std::shared_ptr<const LaunchHistory> history);

    static QString summary();
    static void describe(QCommandLineParser& parser);
    static HistoryOptions options(const QCommandLineParser& parser);

    // 0 printed; 2 no such folder, project or site. Throws CommandError for those.
    QCoro::Task<int> run(HistoryOptions options);

private:
    Console& m_console;
    ProjectService& m_projects;
    std::shared_ptr<const LaunchHistory> m_history;
};

} // namespace vok
