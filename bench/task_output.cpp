// How fast the store takes in the output of a task that prints as fast as it can, against the
// time that cat of the same bytes into a plain pipe reader takes on the same machine in the same
// run.
//
// A child process writes 500,000 lines of coloured log text (cat of a prepared file, started by
// a stand-in for Bun through the store's own task runner) while the store appends every piece to
// the task's output buffer and copies it into the task once per frame. The store's time runs
// from toggleTask until the notification that shows the task ended; the baseline's from the
// spawn of cat until its last byte was read and it was reaped. Both take the median of several
// rounds, run alternately.
//
// Also printed: the longest stall of the event loop while the store took the output (the
// largest gap between two ticks of a 1 ms timer), and how often the store notified. The last
// line is "ratio: <store time / cat time>".

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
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

namespace {

constexpr int kLines = 500000;
constexpr int kRounds = 5;

using vok::bench::catIntoPipe;
using vok::bench::Clock;
using vok::bench::median;

struct StoreRound {
    double seconds = 0;
    double longestStallMs = 0;
    int notifications = 0;
};

// One run of the flood task through the store; the task must not be running.
StoreRound storeRound(vok::ProjectProvider& store) {
    const vok::ProjectPtr project = store.projects().at(0);
    const vok::TaskPtr task = project->tasks().at(0);

    StoreRound round;
    QEventLoop loop;
    // Ticks every millisecond when the loop is free; a longer gap is a stall.
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QElapsedTimer sinceTick;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        round.longestStallMs = std::max(round.longestStallMs, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.start();
    });
    const auto connection = QObject::connect(&store, &vok::ProjectProvider::changed, [&] {
        ++round.notifications;
        if (project->tasks().at(0)->status() != vok::TaskStatus::running)
            loop.quit();
    });

    const auto start = Clock::now();
    sinceTick.start();
    ticker.start();
    store.toggleTask(project, task);
    if (project->tasks().at(0)->status() == vok::TaskStatus::running)
        loop.exec();
    round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ticker.stop();
    QObject::disconnect(connection);

    const vok::TaskPtr ended = project->tasks().at(0);
    if (ended->status() != vok::TaskStatus::success) {
        std::fprintf(stderr, "the task ended with %d: %s\n", ended->lastExitCode().value_or(-99),
                     qPrintable(ended->output().left(500)));
        std::exit(1);
    }
    return round;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QString outputFile = folder.filePath(QStringLiteral("output.txt"));
    const QByteArray output = vok::bench::buildOutput(kLines, false);
    {
        QFile file(outputFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(output) != output.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(outputFile));
            return 1;
        }
    }
    const double megabytes = static_cast<double>(output.size()) / 1e6;
    std::printf("output: %d lines, %.1f MB\n", kLines, megabytes);

    // Bun's stand-in runs cat of the prepared output for every script.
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
    vok::ProjectProvider::Services services;
    services.projectService = std::make_shared<vok::ProjectService>(
        vok::ProjectService::defaultServiceHostSetting(), binaries);
    services.preferences = &preferences;
    services.binaryManager = binaries;
    vok::ProjectProvider store(std::move(services));
    {
        QEventLoop loading;
        QObject::connect(&store, &vok::ProjectProvider::changed, &loading, [&] {
            if (!store.loading())
                loading.quit();
        });
        if (store.loading())
            loading.exec();
    }
    if (store.projects().size() != 1) {
        std::fprintf(stderr, "the project did not load\n");
        return 1;
    }

    // Warm-up of both: the file in the page cache, the runtime's path cached.
    catIntoPipe(outputFile);
    storeRound(store);

    std::vector<double> catTimes;
    std::vector<double> storeTimes;
    double longestStall = 0;
    for (int round = 0; round < kRounds; ++round) {
        catTimes.push_back(catIntoPipe(outputFile));
        const StoreRound result = storeRound(store);
        storeTimes.push_back(result.seconds);
        longestStall = std::max(longestStall, result.longestStallMs);
        std::printf("round %d: cat %.1f ms, store %.1f ms (%.0f MB/s), longest stall %.1f ms, "
                    "%d notifications\n",
                    round + 1, catTimes.back() * 1e3, result.seconds * 1e3,
                    megabytes / result.seconds, result.longestStallMs, result.notifications);
    }

    // What the task shows at its end is all that its buffer holds: the last 10,000 lines.
    const vok::TaskPtr ended = store.projects().at(0)->tasks().at(0);
    const vok::CircularBuffer* buffer =
        store.outputBuffer(store.projects().at(0)->path() + QStringLiteral(":flood"));
    if (!buffer || ended->output() != buffer->content() || buffer->lineCount() != 10000) {
        std::fprintf(stderr, "the task does not show its whole buffer\n");
        return 1;
    }

    const double catMedian = median(catTimes);
    const double storeMedian = median(storeTimes);
    std::printf("cat into a pipe reader: %.1f ms, %.0f MB/s\n", catMedian * 1e3,
                megabytes / catMedian);
    std::printf("store ingest: %.1f ms, %.0f MB/s, %.0f lines/s\n", storeMedian * 1e3,
                megabytes / storeMedian, kLines / storeMedian);
    std::printf("longest event loop stall: %.1f ms\n", longestStall);
    std::printf("ratio: %.2f\n", storeMedian / catMedian);
    return 0;
}
