// A whole launch against the local publication service, next to gzip.
//
// Makes a site of about 200 MB in 3,000 files from a fixed seed: pages of compressible text and
// files of incompressible bytes, a few of them several MB. Launches it to the local HTTPS test
// service with nothing stored there, so every part travels. Then times `gzip -6` compressing the
// same files on one core, with the files in the page cache. Prints the figures, then
// "gzip MB/s: <number>" and, as its last line, "MB/s: <number>" for the launch (10^6 bytes per
// second, from pressing play to the site being live).

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoroTask>

#include "publish/launch_service.h"
#include "support/publication_test_server.h"
#include "support/test_certificates.h"

namespace {

constexpr int kFolders = 30;
constexpr int kFilesPerFolder = 100; // 3,000 files
constexpr int kLargeFiles = 6;
constexpr std::uint64_t kSeed = 0x766f6b2d6c61756e; // "vok-laun"

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const char* const kWords[] = {
    "<div class=\"card\">",
    "</div>",
    "<p>",
    "</p>",
    "the",
    "launch",
    "static",
    "site",
    "publish",
    "bundle",
    "content",
    "parts",
    "service",
    "domain",
    "team",
    "window",
    "project",
    "script",
    "output",
    "colour",
    "terminal",
    "<a href=\"/docs/\">",
    "</a>",
    "function",
    "return",
    "const",
    "let",
    "=>",
    "{",
    "}",
    ";",
    "\n",
    "  ",
    "import",
    "export",
    "default",
    "style",
};

QByteArray textContent(std::mt19937_64& random, qsizetype size) {
    std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
    std::uniform_int_distribution<int> number(0, 99999);
    QByteArray content;
    content.reserve(size + 64);
    while (content.size() < size) {
        content.append(kWords[word(random)]);
        content.append(' ');
        if (word(random) % 7 == 0)
            content.append(QByteArray::number(number(random)));
    }
    content.truncate(size);
    return content;
}

QByteArray randomContent(std::mt19937_64& random, qsizetype size) {
    QByteArray content(size, Qt::Uninitialized);
    for (qsizetype i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t value = random();
        std::memcpy(content.data() + i, &value, 8);
    }
    return content;
}

// Writes the site and gives the number of bytes written.
qint64 makeSite(const QString& root) {
    std::mt19937_64 random(kSeed);
    std::uniform_real_distribution<double> logSize(std::log(4.0 * 1024), std::log(224.0 * 1024));
    std::uniform_int_distribution<qsizetype> largeSize(3 * 1024 * 1024, 8 * 1024 * 1024);
    std::bernoulli_distribution isText(0.5);
    qint64 total = 0;
    int written = 0;
    for (int folder = 0; folder < kFolders; ++folder) {
        const QString dir = QStringLiteral("%1/section-%2/pages").arg(root).arg(folder);
        QDir().mkpath(dir);
        for (int i = 0; i < kFilesPerFolder; ++i, ++written) {
            const bool large = written % (kFolders * kFilesPerFolder / kLargeFiles) == 7;
            const qsizetype size =
                large ? largeSize(random) : static_cast<qsizetype>(std::exp(logSize(random)));
            const bool text = isText(random);
            const QByteArray content =
                text ? textContent(random, size) : randomContent(random, size);
            QFile file(QStringLiteral("%1/file-%2.%3").arg(dir).arg(i).arg(text ? "html" : "bin"));
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
                throw std::runtime_error("cannot write the site");
            total += content.size();
        }
    }
    return total;
}

QCoro::Task<void> launchSite(vok::LaunchService* service, vok::ProjectPtr project,
                             std::optional<vok::LaunchResult>* result, QStringList* failures) {
    const auto start = Clock::now();
    const vok::LaunchService::StepCallback onStep = [failures,
                                                     start](const vok::LaunchStepPtr& step) {
        if (qEnvironmentVariableIsSet("VOK_BENCH_VERBOSE"))
            std::fprintf(stderr, "%7.3f %s %s\n", secondsSince(start), qPrintable(step->title()),
                         qPrintable(step->logs().value(step->logs().size() - 1)));
        if (step->status() == vok::LaunchStepStatus::failed)
            failures->append(step->title() + QStringLiteral(": ") + step->message().value_or(""));
    };
    const vok::LaunchService::TeamSelectionCallback noTeams = {};
    QCoro::Task<vok::LaunchResult> launching =
        service->launch(QStringLiteral("bench-key"), onStep, noTeams, project, project->path(),
                        project->sites().first());
    *result = co_await std::move(launching);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    vok::test::trustTestCertificateAuthority();
    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QString site = root.filePath(QStringLiteral("site"));
    const qint64 total = makeSite(site);
    const double megabytes = static_cast<double>(total) / 1e6;
    std::printf("site: %d files, %.1f MB\n", kFolders * kFilesPerFolder, megabytes);

    // gzip -6 on one core over the same bytes, read once first so both runs start warm.
    const QString catAll =
        QStringLiteral("find '%1' -type f -print0 | sort -z | xargs -0 cat").arg(site);
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), catAll + " > /dev/null"});
    const auto gzipStart = Clock::now();
    if (QProcess::execute(QStringLiteral("sh"),
                          {QStringLiteral("-c"), catAll + " | gzip -6 > /dev/null"}) != 0) {
        std::fprintf(stderr, "gzip failed\n");
        return 1;
    }
    const double gzipSeconds = secondsSince(gzipStart);

    vok::test::PublicationTestServer server;
    server.setRecordBodies(false);
    vok::LaunchService service;
    auto project = std::make_shared<vok::Project>(
        QStringLiteral("Bench"), site, QList<vok::TaskPtr>{},
        QList<vok::SitePtr>{vok::Site::make(QStringLiteral("production"),
                                            QStringLiteral("bench.example"), server.serviceUrl())});
    std::optional<vok::LaunchResult> result;
    QStringList failures;
    const auto launchStart = Clock::now();
    launchSite(&service, project, &result, &failures);
    QEventLoop loop;
    while (!result)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    const double launchSeconds = secondsSince(launchStart);
    if (!result->success) {
        std::fprintf(stderr, "the launch failed: %s\n", qPrintable(failures.join("; ")));
        return 1;
    }
    std::printf("parts stored by the service: %lld\n",
                static_cast<long long>(server.storedPartHashes().size()));
    std::printf("launch: %.2f s; gzip -6: %.2f s\n", launchSeconds, gzipSeconds);
    std::printf("ratio to gzip: %.2f\n", gzipSeconds / launchSeconds);
    std::printf("gzip MB/s: %.1f\n", megabytes / gzipSeconds);
    std::printf("MB/s: %.1f\n", megabytes / launchSeconds);
    return 0;
}
