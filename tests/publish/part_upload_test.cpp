#include <atomic>
#include <memory>

#include <QCborMap>
#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QLocale>

#include <gtest/gtest.h>

#include "protocol/chunk_packer.h"
#include "publish/parallel_uploader.h"
#include "protocol/request_codec.h"
#include "util/semaphore.h"
#include "publish/upload_formatting.h"
#include "util/errors.h"
#include "support/coro.h"
#include "support/publication_test_server.h"
#include "support/wait.h"
#include "support/qt_printers.h"

namespace vok {
namespace {

constexpr qsizetype kMiB = 1024 * 1024;

QList<qsizetype> sizes(const QList<PartMap::Part>& chunk) {
    QList<qsizetype> result;
    for (const PartMap::Part& part : chunk)
        result.append(part.size);
    return result;
}

QList<PartMap::Part> partsOfSizes(const QList<qsizetype>& sizes) {
    QList<PartMap::Part> parts;
    for (qsizetype size : sizes)
        parts.append(PartMap::Part{QString::number(parts.size()), QString(), size});
    return parts;
}

TEST(ChunkPackerTest, LargestFirstAndNeverAboveTenMebibytesUnlessAlone) {
    const struct {
        const char* name;
        QList<qsizetype> parts;
        QList<QList<qsizetype>> chunks;
    } rows[] = {
        {"6+5 exceeds, 5+4 fits",
         {4 * kMiB, 6 * kMiB, 5 * kMiB},
         {{6 * kMiB}, {5 * kMiB, 4 * kMiB}}},
        {"6+4 is exactly the limit",
         {1 * kMiB, 4 * kMiB, 6 * kMiB},
         {{6 * kMiB, 4 * kMiB}, {1 * kMiB}}},
        {"one big part travels alone", {25 * kMiB}, {{25 * kMiB}}},
        {"a big part after small ones", {10, 11 * kMiB, 20}, {{11 * kMiB}, {20, 10}}},
        {"nothing", {}, {}},
    };
    for (const auto& row : rows) {
        QList<QList<qsizetype>> packed;
        for (const QList<PartMap::Part>& chunk : packIntoChunks(partsOfSizes(row.parts)))
            packed.append(sizes(chunk));
        EXPECT_EQ(packed, row.chunks) << row.name;
    }
}

TEST(ChunkPackerTest, ThreeHundredSmallPartsShareOneChunk) {
    const auto chunks = packIntoChunks(partsOfSizes(QList<qsizetype>(300, 1024)));
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0].size(), 300);
}

TEST(UploadFormattingTest, Bytes) {
    const struct {
        qint64 bytes;
        const char* text;
    } rows[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {25165824, "24.0 MB"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(formatBytes(row.bytes), row.text) << row.bytes;
}

TEST(UploadFormattingTest, Durations) {
    using std::chrono::milliseconds;
    const struct {
        milliseconds duration;
        const char* text;
    } rows[] = {
        {milliseconds(0), "0ms"},        {milliseconds(999), "999ms"},
        {milliseconds(1000), "1.0s"},    {milliseconds(1500), "1.5s"},
        {milliseconds(59960), "60.0s"},  {milliseconds(60000), "1m 0s"},
        {milliseconds(125000), "2m 5s"}, {milliseconds(3725000), "62m 5s"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(formatDuration(row.duration), row.text) << row.duration.count();
}

TEST(UploadFormattingTest, CountsTakeTheNounInTheirNumber) {
    EXPECT_EQ(formatCount(0, "file", "files"), "0 files");
    EXPECT_EQ(formatCount(1, "file", "files"), "1 file");
    EXPECT_EQ(formatCount(2, "launch", "launches"), "2 launches");
}

TEST(UploadFormattingTest, BundleKilobytesHaveTwoDecimals) {
    EXPECT_EQ(formatKilobytes(1536), "1.50");
    EXPECT_EQ(formatKilobytes(100), "0.10");
    EXPECT_EQ(formatKilobytes(1048576), "1024.00");
}

// Takes a permit, notes when it got it, and holds it until released by the test.
QCoro::Task<void> holdPermit(Semaphore* semaphore, int id, QList<int>* order) {
    const bool granted = co_await semaphore->acquire();
    order->append(granted ? id : -id);
}

// Lets woken waiters run (a signal may resume them on the next round of the event loop).
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

TEST(SemaphoreTest, ServesWaitersFirstInFirstOut) {
    Semaphore semaphore(3);
    QList<int> order;
    for (int id = 1; id <= 6; ++id)
        holdPermit(&semaphore, id, &order);
    // Three at once; the others wait in the order they came.
    EXPECT_EQ(order, QList<int>({1, 2, 3}));
    EXPECT_EQ(semaphore.permitsInUse(), 3);
    EXPECT_EQ(semaphore.waiting(), 3);

    semaphore.release();
    settle();
    EXPECT_EQ(order, QList<int>({1, 2, 3, 4}));
    // A permit handed on is never free in between: a newcomer queues behind the waiters.
    holdPermit(&semaphore, 7, &order);
    semaphore.release();
    semaphore.release();
    settle();
    EXPECT_EQ(order, QList<int>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(semaphore.permitsInUse(), 3);

    // Closing wakes the rest without a permit.
    semaphore.close();
    settle();
    EXPECT_EQ(order, QList<int>({1, 2, 3, 4, 5, 6, -7}));
    EXPECT_FALSE(test::run(semaphore.acquire()));
}

TEST(SemaphoreTest, PermitsComeBackWhenNobodyWaits) {
    Semaphore semaphore(3);
    EXPECT_TRUE(test::run(semaphore.acquire()));
    EXPECT_TRUE(test::run(semaphore.acquire()));
    semaphore.release();
    semaphore.release();
    EXPECT_EQ(semaphore.permitsInUse(), 0);
    semaphore.release(); // one too many changes nothing
    EXPECT_EQ(semaphore.permitsInUse(), 0);
}

QCoro::Task<QList<ChunkUploadResult>> collect(ParallelUploader* uploader,
                                              std::chrono::milliseconds slice) {
    QList<ChunkUploadResult> results;
    while (uploader->hasMoreResults()) {
        std::optional<ChunkUploadResult> result = co_await uploader->nextResult(slice);
        if (result)
            results.append(*result);
    }
    co_return results;
}

TEST(ParallelUploaderTest, ManyQuickChunksAreDeliveredOnceEachInChunkOrder) {
    // Answers that come back together must each be delivered once, in order.
    test::PublicationTestServer server;
    ParallelUploader uploader;
    QList<ParallelUploader::BodyBuilder> builders;
    for (int i = 0; i < 40; ++i)
        builders.append([] {
            return encodeRequest(QCborMap{{5, QStringLiteral("d.example")}}, QStringLiteral("k"),
                                 std::nullopt);
        });
    uploader.uploadChunksParallel(builders,
                                  QUrl(server.url(test::PublicationTestServer::kMissingPath)));
    const QList<ChunkUploadResult> results =
        test::run(collect(&uploader, std::chrono::milliseconds(1)));
    ASSERT_EQ(results.size(), 40);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(results[i].index, i);
        EXPECT_TRUE(results[i].success);
        EXPECT_EQ(results[i].statusCode, 200);
    }
    EXPECT_LE(server.maxInFlight(test::PublicationTestServer::kMissingPath), 3);
    EXPECT_EQ(server.requestCount(test::PublicationTestServer::kMissingPath), 40);
}

TEST(ParallelUploaderTest, FailuresAreResultsAndClosingAbortsWhatIsUnderWay) {
    test::PublicationTestServer server;
    // The first chunk is refused; the others never get an answer.
    test::Answer refused = test::Answer::withStatus(503);
    refused.when = [](const test::ReceivedRequest& request) { return request.body == "a"; };
    server.setAnswer(test::PublicationTestServer::kMissingPath, refused, 1);
    server.setAnswer(test::PublicationTestServer::kMissingPath, test::Answer::stalled());
    // 503 is a passing failure; without retries it is the chunk's result.
    ParallelUploader uploader(std::chrono::seconds(600), {}, RetryPolicy{0});
    QList<ParallelUploader::BodyBuilder> builders;
    for (const char* body : {"a", "b", "c", "d"})
        builders.append([body] { return QByteArray(body); });
    uploader.uploadChunksParallel(builders,
                                  QUrl(server.url(test::PublicationTestServer::kMissingPath)));
    std::optional<ChunkUploadResult> first;
    test::run([&]() -> QCoro::Task<void> { first = co_await uploader.nextResult(); }());
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->success);
    EXPECT_EQ(first->statusCode, 503);
    EXPECT_TRUE(first->responseBody.has_value());
    // The others stall: a short wait gives nothing and takes nothing.
    EXPECT_FALSE(test::run(uploader.nextResult(std::chrono::milliseconds(50))).has_value());
    EXPECT_TRUE(uploader.hasMoreResults());
    ASSERT_TRUE(test::waitUntil(
        [&] { return server.requestCount(test::PublicationTestServer::kMissingPath) == 4; }));
    uploader.close();
    EXPECT_FALSE(uploader.hasMoreResults());
    EXPECT_FALSE(test::run(uploader.nextResult()).has_value());
    server.releaseStalled();
}

TEST(ParallelUploaderTest, BodiesAreBuiltAheadOfFreeConnectionsButNoFurther) {
    // Every answer stalls: three requests are on the wire, and two more bodies wait ready.
    test::PublicationTestServer server;
    server.setAnswer(test::PublicationTestServer::kMissingPath, test::Answer::stalled());
    ParallelUploader uploader;
    auto built = std::make_shared<std::atomic<int>>(0);
    QList<ParallelUploader::BodyBuilder> builders;
    for (int i = 0; i < 8; ++i)
        builders.append([built] {
            ++*built;
            return QByteArray("body");
        });
    uploader.uploadChunksParallel(builders,
                                  QUrl(server.url(test::PublicationTestServer::kMissingPath)));
    ASSERT_TRUE(test::waitUntil([&] {
        return server.requestCount(test::PublicationTestServer::kMissingPath) == 3 &&
               built->load() ==
                   ParallelUploader::kParallelRequests + ParallelUploader::kBodiesAhead;
    }));
    test::spin(200);
    EXPECT_EQ(server.requestCount(test::PublicationTestServer::kMissingPath), 3);
    EXPECT_EQ(built->load(), 5);
    uploader.close();
    server.releaseStalled();
}

TEST(ParallelUploaderTest, AFailedBuildFailsItsChunkOnlyAndSendsNothing) {
    test::PublicationTestServer server;
    ParallelUploader uploader;
    QList<ParallelUploader::BodyBuilder> builders{
        [] { return encodeRequest(QCborMap(), QStringLiteral("k"), std::nullopt); },
        []() -> QByteArray { throw Exception(QStringLiteral("\"a.html\" changed")); },
        [] { return encodeRequest(QCborMap(), QStringLiteral("k"), std::nullopt); }};
    uploader.uploadChunksParallel(builders,
                                  QUrl(server.url(test::PublicationTestServer::kMissingPath)));
    const QList<ChunkUploadResult> results =
        test::run(collect(&uploader, std::chrono::milliseconds(50)));
    ASSERT_EQ(results.size(), 3);
    EXPECT_TRUE(results[0].success);
    EXPECT_FALSE(results[1].success);
    EXPECT_EQ(results[1].error, QStringLiteral("Exception: \"a.html\" changed"));
    EXPECT_TRUE(results[2].success);
    EXPECT_EQ(server.requestCount(test::PublicationTestServer::kMissingPath), 2);
}

TEST(ParallelUploaderTest, ConnectionsThatAreRefusedAreTriedAgainThenFail) {
    // A port that nobody listens on: the server that had it is gone.
    QUrl url;
    {
        test::PublicationTestServer gone;
        url = QUrl(gone.url(test::PublicationTestServer::kMissingPath));
    }
    ParallelUploader uploader(std::chrono::seconds(10), {},
                              RetryPolicy{2, std::chrono::milliseconds(5)});
    QList<int> retries;
    QObject::connect(&uploader, &ParallelUploader::chunkRetrying,
                     [&retries](int, int retry, const QString&) { retries.append(retry); });
    uploader.uploadChunksParallel({[] { return QByteArray("x"); }}, url);
    const QList<ChunkUploadResult> results =
        test::run(collect(&uploader, std::chrono::milliseconds(50)));
    ASSERT_EQ(results.size(), 1);
    EXPECT_FALSE(results[0].success);
    EXPECT_EQ(results[0].statusCode, 0);
    EXPECT_TRUE(results[0].error.has_value());
    EXPECT_EQ(retries, QList<int>({1, 2}));
}

TEST(ParallelUploaderTest, PausesGrowAndFollowRetryAfterWithinTheLongest) {
    using std::chrono::milliseconds;
    const RetryPolicy policy{3, milliseconds(1000), milliseconds(60000)};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto httpDate = [&now](int seconds, const char* format) {
        return QLocale::c().toString(now.addSecs(seconds), QString::fromLatin1(format)).toLatin1();
    };
    const auto asctime = [&now](int seconds) {
        const QDateTime then = now.addSecs(seconds);
        return QStringLiteral("%1 %2 %3")
            .arg(QLocale::c().toString(then, QStringLiteral("ddd MMM")))
            .arg(then.date().day(), 2, 10, QLatin1Char(' '))
            .arg(QLocale::c().toString(then, QStringLiteral("hh:mm:ss yyyy")))
            .toLatin1();
    };
    const QByteArray inTenSeconds = now.addSecs(10).toString(Qt::RFC2822Date).toLatin1();
    const char* const fixdate = "ddd, dd MMM yyyy hh:mm:ss 'GMT'";
    // The day name of another day: services get it wrong, and the date still counts.
    QByteArray wrongDay = httpDate(10, fixdate);
    wrongDay.replace(0, 3, wrongDay.startsWith("Mon") ? "Tue" : "Mon");
    const struct {
        int retry;
        QByteArray retryAfter;
        qint64 atLeast;
        qint64 atMost;
    } rows[] = {
        {1, {}, 1000, 1000},
        {2, {}, 2000, 2000},
        {3, {}, 4000, 4000},
        {1, "5", 5000, 5000},
        {3, "1", 4000, 4000},           // never shorter than the pause of its own
        {1, "86400", 60000, 60000},     // never longer than the longest
        {1, inTenSeconds, 8000, 10000}, // a date in the form of mail
        // HTTP dates in their three forms, honoured up to the longest pause.
        {1, httpDate(10, fixdate), 8000, 10000},
        {1, wrongDay, 8000, 10000},
        {1, httpDate(10, "dddd, dd-MMM-yy hh:mm:ss 'GMT'"), 8000, 10000},
        {1, asctime(10), 8000, 10000},
        {1, httpDate(7200, fixdate), 60000, 60000},
        {2, httpDate(-30, fixdate), 2000, 2000}, // past: the pause of its own
        {1, "soon", 1000, 1000},                 // not understood: as if absent
    };
    for (const auto& row : rows) {
        const qint64 pause =
            ParallelUploader::retryPause(policy, row.retry, row.retryAfter).count();
        EXPECT_GE(pause, row.atLeast) << row.retry << " " << row.retryAfter.toStdString();
        EXPECT_LE(pause, row.atMost) << row.retry << " " << row.retryAfter.toStdString();
    }
}

} // namespace
} // namespace vok
