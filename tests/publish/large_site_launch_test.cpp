// A site whose files are far larger than a chunk publishes to a real vok-host in a process of
// its own: the launch's memory stays bounded whatever the files' sizes, and every file arrives
// whole.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "models/project.h"
#include "models/site.h"
#include "publish/bundle_builder.h"
#include "publish/launch_service.h"
#include "services/task_build_runner.h"
#include "support/resident_peak.h"
#include "support/vok_host_process.h"
#include "support/wait.h"

namespace vok {
namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Writes size bytes made by piece(i) for each MiB i, never holding more than one of them.
void writeLarge(const QString& path, qint64 size, const std::function<QByteArray(int)>& piece) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (int i = 0; qint64(i) * kMiB < size; ++i)
        ASSERT_GT(file.write(piece(i).left(qsizetype(std::min(kMiB, size - i * kMiB)))), 0);
}

QByteArray noise(int seed) {
    QByteArray bytes(kMiB, Qt::Uninitialized);
    QRandomGenerator(quint32(seed)).fillRange(reinterpret_cast<quint32*>(bytes.data()), kMiB / 4);
    return bytes;
}

QByteArray text(int seed) {
    QByteArray line = QByteArray::number(seed) +
                      ": {\"title\": \"A page of the site\", \"words\": [\"alpha\", \"beta\"]}\n";
    return line.repeated(kMiB / line.size() + 1);
}

QCoro::Task<void> launchInto(LaunchService& service, QString key, ProjectPtr project,
                             std::optional<LaunchResult>& result, QList<LaunchStepPtr>& steps) {
    result = co_await service.launch(
        key, [&steps](const LaunchStepPtr& step) { LaunchStep::merge(steps, step); },
        [](TeamListResponse) -> QCoro::Task<TeamSelectionResult> {
            co_return TeamSelectionResult::cancelled();
        },
        project, project->sites()[0]);
}

TEST(LargeSiteLaunch, FilesLargerThanManyChunksTravelInBoundedMemoryAndArriveWhole) {
    if (test::kUnderSanitizer)
        GTEST_SKIP() << "the sanitizer's own memory hides the launch's";
    if (!test::ResidentPeak::reset())
        GTEST_SKIP() << "the peak resident size cannot be reset here";
    test::VokHostProcess host;
    const QString key = host.addKey(QStringLiteral("large")).first;
    QTemporaryDir site;
    QTemporaryDir cache;
    // Noise travels in stored blocks as it is read; text is compressed into a spool first.
    writeLarge(site.filePath(QStringLiteral("video.mp4")), 160 * kMiB + 12345, noise);
    writeLarge(site.filePath(QStringLiteral("data.json")), 48 * kMiB + 7, text);
    writeLarge(site.filePath(QStringLiteral("index.html")), 2000, text);

    LaunchService service(std::make_shared<TaskBuildRunner>());
    service.setCacheDirectory(cache.path());
    const auto project = std::make_shared<Project>(
        "Large", site.path(), QList<TaskPtr>{},
        QList<SitePtr>{Site::make("production", "large.test", host.service())});
    test::ResidentPeak::reset();
    const qsizetype before = test::ResidentPeak::current();
    std::optional<LaunchResult> result;
    QList<LaunchStepPtr> steps;
    launchInto(service, key, project, result, steps);
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }, 120'000));
    const qsizetype peak = test::ResidentPeak::peak() - before;
    ASSERT_TRUE(result->success)
        << (steps.isEmpty() ? std::string()
                            : steps.last()->message().value_or(QString()).toStdString());
    RecordProperty("launch peak MiB", int(peak / kMiB));
    // Five bodies of chunks at most (three on the wire, two ahead), of 10 MiB each, and slices
    // of the large files: far less than either of them.
    EXPECT_LT(peak, 80 * kMiB) << "the launch took " << peak / kMiB << " MiB more";

    for (const QString name : {"video.mp4", "data.json", "index.html"}) {
        QFile file(site.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const test::VokHostProcess::Response served = host.fetch("large.test", u'/' + name);
        EXPECT_EQ(served.status, 200) << name.toStdString();
        EXPECT_EQ(BundleBuilder::hashHex(served.body), BundleBuilder::hashHex(file.readAll()))
            << name.toStdString();
    }
    // Nothing is left in the spool.
    EXPECT_TRUE(QDir(cache.filePath(QStringLiteral("spool"))).isEmpty());
}

} // namespace
} // namespace vok
