// How fast the window shows the output of a task that prints as fast as it can, against the time
// that cat of the same bytes into a plain pipe reader takes on the same machine in the same run.
//
// A child process writes 500,000 lines of coloured build output, with links and some very long
// lines among them (cat of a prepared file, started by a stand-in for Bun through the store's
// own task runner), while the main window (offscreen) shows the task: the store takes in every
// piece, copies it into the task once per frame, and the terminal view follows it. The window's
// time runs from toggleTask until the view shows the task's last line after the task ended; the
// baseline's from the spawn of cat until its last byte was read. Both take the median of several
// rounds, run alternately. The view shows the end of a long new output first and adds the lines
// above it while the loop is idle; the time until every kept line is in is printed too.
//
// Printed last, in this form: "ratio to cat: R", "longest stall ms: S" (the largest gap between
// two ticks of a 1 ms timer while output flows) and "max RSS MB: M".

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include "bench_support.h"
#include "build_settings.h"
#include "platform/credential_store.h"
#include "platform/path_folder_bookmarks.h"
#include "platform/settings_key_value_preferences.h"
#include "services/binary_manager.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "store/project_provider.h"
#include "util/circular_buffer.h"
#include "ui/shell/home_screen.h"
#include "ui/shell/main_app.h"
#include "ui/shell/right_pane.h"
#include "ui/output/terminal_output.h"

namespace {

constexpr int kLines = 500000;
constexpr int kRounds = 5;

using vok::bench::catIntoPipe;
using vok::bench::Clock;
using vok::bench::median;

struct Round {
    double seconds = 0;         // until the view shows the task's last line
    double completeSeconds = 0; // until every kept line is in the view
    double longestStallMs = 0;
};

// One run of the flood task, shown in the window, until the view shows its last line.
Round windowRound(vok::ProjectProvider& store, vok::MainApp& window, const QString& lastLine) {
    const vok::ProjectPtr project = store.projects().at(0);
    auto* terminalPane = window.findChild<vok::RightPane*>();
    Round round;
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QElapsedTimer sinceTick;
    const auto start = Clock::now();
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        round.longestStallMs = std::max(round.longestStallMs, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.start();
        const vok::TaskPtr task = project->tasks().at(0);
        if (task->status() == vok::TaskStatus::running)
            return;
        vok::TerminalOutput* terminal = terminalPane->terminal();
        // The output ends with a line break, so its last line is the one before the empty one.
        if (!terminal || terminal->hasPending() ||
            !terminal->textView()->document()->lastBlock().previous().text().endsWith(lastLine))
            return;
        if (round.seconds == 0)
            round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (terminal->isComplete())
            loop.quit();
    });
    sinceTick.start();
    ticker.start();
    store.toggleTask(project, project->tasks().at(0));
    loop.exec();
    round.completeSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    ticker.stop();
    if (project->tasks().at(0)->status() != vok::TaskStatus::success) {
        std::fprintf(stderr, "the task did not succeed\n");
        std::exit(1);
    }
    return round;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    const QString outputFile = folder.filePath(QStringLiteral("output.txt"));
    const QByteArray output = vok::bench::buildOutput(kLines, true);
    {
        QFile file(outputFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(output) != output.size())
            return 1;
    }
    const double megabytes = double(output.size()) / 1e6;
    std::printf("output: %d lines, %.1f MB\n", kLines, megabytes);
    const QString lastLine = QStringLiteral("(%1)").arg(kLines - 1);

    const QString support = folder.filePath(QStringLiteral("support"));
    const QString bun = support + QStringLiteral("/binaries/bun-") +
                        QString::fromUtf8(vok::build::kBunVersion) + QStringLiteral("/bun");
    QDir().mkpath(QFileInfo(bun).path());
    {
        QFile script(bun);
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\nexec cat '" + QFile::encodeName(outputFile) + "'\n");
    }
    QFile::setPermissions(bun, QFile::permissions(bun) | QFileDevice::ExeOwner);
    const QString projectPath = folder.filePath(QStringLiteral("site"));
    QDir().mkpath(projectPath);
    {
        QFile packageJson(projectPath + QStringLiteral("/package.json"));
        packageJson.open(QIODevice::WriteOnly);
        packageJson.write(R"({"name":"site","scripts":{"flood":"x"}})");
    }

    auto keyValues = std::make_shared<vok::SettingsKeyValuePreferences>(
        folder.filePath(QStringLiteral("prefs.ini")));
    keyValues->setString(QStringLiteral("projects"),
                         QStringLiteral(R"([{"name":"site","path":"%1"}])").arg(projectPath));
    vok::PreferencesService preferences(keyValues, std::make_shared<vok::PathFolderBookmarks>(),
                                        std::make_shared<vok::bench::NoCredentials>());
    const auto binaries = std::make_shared<vok::BinaryManager>(support, QStringLiteral("-"));
    vok::ProjectProvider* store = nullptr;
    vok::AppContext context{vok::PlatformRegistry()};
    vok::MainApp window(context, nullptr, [&](QObject* parent) {
        vok::ProjectProvider::Services services;
        services.projectService = std::make_shared<vok::ProjectService>(
            vok::ProjectService::defaultServiceHostSetting(), binaries);
        services.preferences = &preferences;
        services.binaryManager = binaries;
        store = new vok::ProjectProvider(std::move(services), parent);
        return store;
    });
    window.resize(1280, 800);
    window.show();
    {
        QEventLoop loading;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &loading, [&] {
            if (store && !store->loading())
                loading.quit();
        });
        look.start(5);
        loading.exec();
    }
    if (store->projects().size() != 1) {
        std::fprintf(stderr, "the project did not load\n");
        return 1;
    }

    catIntoPipe(outputFile);
    windowRound(*store, window, lastLine);

    std::vector<double> catTimes;
    std::vector<double> windowTimes;
    std::vector<double> completeTimes;
    double longestStall = 0;
    for (int round = 0; round < kRounds; ++round) {
        catTimes.push_back(catIntoPipe(outputFile));
        const Round result = windowRound(*store, window, lastLine);
        windowTimes.push_back(result.seconds);
        completeTimes.push_back(result.completeSeconds);
        longestStall = std::max(longestStall, result.longestStallMs);
        std::printf("round %d: cat %.1f ms, window %.1f ms (%.0f MB/s), all lines in %.1f ms, "
                    "longest stall %.1f ms\n",
                    round + 1, catTimes.back() * 1e3, result.seconds * 1e3,
                    megabytes / result.seconds, result.completeSeconds * 1e3,
                    result.longestStallMs);
    }

    // The store keeps the task's last lines, then the open line, empty after the output's last
    // line break: the view shows each of them, in order.
    vok::TerminalOutput* terminal = window.findChild<vok::RightPane*>()->terminal();
    const QTextDocument* document = terminal ? terminal->textView()->document() : nullptr;
    constexpr int kKept = int(vok::CircularBuffer::defaultCapacity);
    bool whole =
        document && document->blockCount() == kKept + 1 && document->lastBlock().text().isEmpty();
    QTextBlock block = whole ? document->firstBlock() : QTextBlock();
    for (int line = kLines - kKept; whole && line < kLines; ++line, block = block.next())
        whole = block.text().contains(QStringLiteral("(%1)").arg(line));
    if (!whole) {
        std::fprintf(stderr, "the view does not show the last %d lines in order (%d lines)\n",
                     kKept, document ? document->blockCount() : 0);
        return 1;
    }

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double catMedian = median(catTimes);
    const double windowMedian = median(windowTimes);
    std::printf("cat into a pipe reader: %.1f ms\n", catMedian * 1e3);
    std::printf("window: %.1f ms, %.0f lines/s; every kept line in the view after %.1f ms\n",
                windowMedian * 1e3, kLines / windowMedian, median(completeTimes) * 1e3);
    std::printf("ratio to cat: %.2f\n", windowMedian / catMedian);
    std::printf("longest stall ms: %.1f\n", longestStall);
    std::printf("max RSS MB: %.0f\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
