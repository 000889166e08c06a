// Bundle creation against b3sum.
//
// Makes a site of 20,000 files (1 KB to 64 KB, spread evenly over the sizes' logarithm, plus a
// few files of several MB) in nested folders under a temporary folder, from a fixed seed. Then,
// with the files in the page cache, times a launch's bundle creation and b3sum hashing the same
// files, each the best of a few runs. Prints the figures, the ratio of the bundle's time to
// b3sum's better time, and as its last line the bundle creation's throughput in MB/s (10^6 bytes
// per second).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QCoroTask>

#include "publish/bundle_builder.h"
#include "util/errors.h"

namespace {

constexpr int kTopFolders = 20;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 100; // 20 * 10 * 100 = 20,000 files
constexpr int kLargeFiles = 4;
constexpr int kRuns = 3;
constexpr std::uint64_t kSeed = 0x766f6b2d62756e64; // "vok-bund"

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes the tree and gives the number of bytes written.
qint64 makeTree(const QString& root) {
    std::mt19937_64 random(kSeed);
    std::uniform_real_distribution<double> logSize(std::log(1024.0), std::log(64.0 * 1024.0));
    std::uniform_int_distribution<qsizetype> largeSize(3 * 1024 * 1024, 12 * 1024 * 1024);
    std::uniform_int_distribution<int> largeSlot(0,
                                                 kTopFolders * kSubFolders * kFilesPerFolder - 1);
    QList<int> largeSlots;
    while (largeSlots.size() < kLargeFiles) {
        const int slot = largeSlot(random);
        if (!largeSlots.contains(slot))
            largeSlots.append(slot);
    }

    qint64 total = 0;
    QByteArray content;
    int slot = 0;
    for (int top = 0; top < kTopFolders; ++top) {
        for (int sub = 0; sub < kSubFolders; ++sub) {
            const QString folder =
                QStringLiteral("%1/section-%2/part-%3").arg(root).arg(top).arg(sub);
            QDir().mkpath(folder);
            for (int i = 0; i < kFilesPerFolder; ++i, ++slot) {
                const qsizetype size = largeSlots.contains(slot)
                                           ? largeSize(random)
                                           : static_cast<qsizetype>(std::exp(logSize(random)));
                content.resize((size + 7) / 8 * 8);
                auto* words = reinterpret_cast<std::uint64_t*>(content.data());
                for (qsizetype w = 0; w < content.size() / 8; ++w)
                    words[w] = random();
                content.truncate(size);
                QFile file(QStringLiteral("%1/file-%2.bin").arg(folder).arg(i));
                if (!file.open(QIODevice::WriteOnly) || file.write(content) != size)
                    throw std::runtime_error("cannot write " + file.fileName().toStdString());
                total += size;
            }
        }
    }
    return total;
}

struct Outcome {
    std::optional<vok::Bundle> bundle;
    std::exception_ptr error;
};

QCoro::Task<void> createBundle(QString root, Outcome* outcome) {
    try {
        outcome->bundle.emplace(co_await vok::BundleBuilder::createBundle(std::move(root), {}));
    } catch (...) {
        outcome->error = std::current_exception();
    }
}

// One bundle creation as a launch does it; gives its time in seconds.
double timeBundle(const QString& root, qsizetype* parts) {
    Outcome outcome;
    const auto start = Clock::now();
    QCoro::waitFor(createBundle(root, &outcome));
    const double seconds = secondsSince(start);
    if (outcome.error)
        throw std::runtime_error("bundle failed: " + vok::displayText(outcome.error).toStdString());
    *parts = outcome.bundle->parts.size();
    return seconds; // the bundle is released after the clock stopped
}

// b3sum over every file of the tree, with extra options; gives its time in seconds.
double timeB3sum(const QString& root, const QByteArray& options) {
    const QByteArray command = "find '" + QFile::encodeName(root) +
                               "' -type f -print0 | xargs -0 b3sum " + options + " > /dev/null";
    const auto start = Clock::now();
    const int status = std::system(command.constData());
    const double seconds = secondsSince(start);
    if (status != 0)
        throw std::runtime_error("b3sum failed with status " + std::to_string(status));
    return seconds;
}

int runBenchmark() {
    if (QStandardPaths::findExecutable(QStringLiteral("b3sum")).isEmpty()) {
        std::fprintf(stderr, "b3sum is not installed (Debian package b3sum)\n");
        return 1;
    }
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vok-bench-bundle-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QString root = dir.path() + QStringLiteral("/site");
    const auto made = Clock::now();
    const qint64 bytes = makeTree(root);
    std::printf("tree: %d files, %.1f MB, written in %.2f s\n",
                kTopFolders * kSubFolders * kFilesPerFolder, bytes / 1e6, secondsSince(made));

    // Warm the cache with one run of each, then keep the best of the timed runs. b3sum runs
    // both ways it can read files: memory-mapped (its default, which also spreads a file over
    // threads) and with plain reads, which is faster for many small files. Its better time is
    // the one compared with.
    qsizetype parts = 0;
    timeBundle(root, &parts);
    timeB3sum(root, {});
    double ours = 1e9;
    double mapped = 1e9;
    double read = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        ours = std::min(ours, timeBundle(root, &parts));
        mapped = std::min(mapped, timeB3sum(root, {}));
        read = std::min(read, timeB3sum(root, "--no-mmap"));
    }
    const double theirs = std::min(mapped, read);
    std::printf("parts: %lld\n", static_cast<long long>(parts));
    std::printf("bundle creation: %.3f s\n", ours);
    std::printf("b3sum: %.3f s\n", mapped);
    std::printf("b3sum --no-mmap: %.3f s\n", read);
    std::printf("ratio to b3sum: %.2f\n", ours / theirs);
    std::printf("MB/s: %.0f\n", bytes / 1e6 / ours);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Errors unwind through runBenchmark, so the temporary tree is removed on every path.
    try {
        return runBenchmark();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
