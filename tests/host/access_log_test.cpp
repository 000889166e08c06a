#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "host/server/access_log.h"
#include "support/wait.h"

namespace vok::host {
namespace {

std::tm localTime(int offsetMinutes) {
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 9; // October
    when.tm_mday = 7;
    when.tm_hour = 13;
    when.tm_min = 5;
    when.tm_sec = 9;
    when.tm_gmtoff = offsetMinutes * 60L;
    return when;
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(AccessLogTest, LinesAreTheCombinedFormatWithWhatAClientSentEscapedAndNoPollSecret) {
    struct Case {
        const char* what;
        AccessLog::Entry entry;
        int offsetMinutes;
        const char* line;
    };
    const Case cases[] = {
        {"a page",
         {"203.0.113.7", "GET", "/docs/?page=2", 11, 200, 2326, "http://blog.example/",
          "Mozilla/5.0 (X11)"},
         120,
         "203.0.113.7 - - [07/Oct/2024:13:05:09 +0200] \"GET /docs/?page=2 HTTP/1.1\" 200 2326 "
         "\"http://blog.example/\" \"Mozilla/5.0 (X11)\"\n"},
        {"no referer or agent, HTTP/1.0, a zone west of Greenwich",
         {"2001:db8::5", "HEAD", "/", 10, 304, 0, "", ""},
         -(9 * 60 + 30),
         "2001:db8::5 - - [07/Oct/2024:13:05:09 -0930] \"HEAD / HTTP/1.0\" 304 0 \"-\" \"-\"\n"},
        // A client could otherwise end a field early, or forge a line of its own.
        {"quotes, backslashes, control characters and bytes beyond ASCII",
         {"127.0.0.1", "GET", "/a\"b", 11, 404, 9, "x\" 200 1 \"y", "a\\b\tc\r\nd\xc3\xa9"},
         0,
         "127.0.0.1 - - [07/Oct/2024:13:05:09 +0000] \"GET /a\\x22b HTTP/1.1\" 404 9 "
         "\"x\\x22 200 1 \\x22y\" \"a\\x5Cb\\x09c\\x0D\\x0Ad\\xC3\\xA9\"\n"},
        // The poll's query carries the key request's secret, whatever form the target has.
        {"a key request's poll",
         {"127.0.0.1", "GET", "/api/0/request-key/poll/ABCD-1234?secret=s3cr3t", 11, 408, 18, "",
          ""},
         0,
         "127.0.0.1 - - [07/Oct/2024:13:05:09 +0000] \"GET /api/0/request-key/poll/ABCD-1234 "
         "HTTP/1.1\" 408 18 \"-\" \"-\"\n"},
        {"a poll in absolute form",
         {"127.0.0.1", "GET", "https://host.example/api/0/request-key/poll/X?secret=s3cr3t", 11,
          400, 0, "", ""},
         0,
         "127.0.0.1 - - [07/Oct/2024:13:05:09 +0000] \"GET "
         "https://host.example/api/0/request-key/poll/X HTTP/1.1\" 400 0 \"-\" \"-\"\n"},
        {"a poll through doubled slashes",
         {"127.0.0.1", "GET", "//api/0//request-key/poll/X?secret=s3cr3t", 11, 404, 0, "", ""},
         0,
         "127.0.0.1 - - [07/Oct/2024:13:05:09 +0000] \"GET //api/0//request-key/poll/X "
         "HTTP/1.1\" 404 0 \"-\" \"-\"\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccessLog::line(c.entry, localTime(c.offsetMinutes)), c.line) << c.what;
}

TEST(AccessLogTest, LinesReachTheFileAndAfterAReopenTheFileOfTheSameName) {
    // Fault guarded: after logrotate renamed the log, lines went on into the renamed file.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("access.log"));
    AccessLog log(path);
    const AccessLog::Entry first{"127.0.0.1", "GET", "/first", 11, 200, 1, "", ""};
    log.write(first);
    log.write(first);
    ASSERT_TRUE(test::waitUntil([&] { return contentOf(path).count('\n') == 2; }));
    const QString rotated = path + QStringLiteral(".1");
    ASSERT_TRUE(QFile::rename(path, rotated));
    log.reopen();
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(path); }));
    log.write({"127.0.0.1", "GET", "/second", 11, 200, 1, "", ""});
    ASSERT_TRUE(test::waitUntil([&] { return contentOf(path).contains("/second"); }));
    EXPECT_EQ(contentOf(path).count('\n'), 1);
    EXPECT_EQ(contentOf(rotated).count("/first"), 2);
    EXPECT_FALSE(contentOf(rotated).contains("/second"));
    EXPECT_EQ(log.dropped(), 0u);
}

TEST(AccessLogTest, AFileThatCannotBeOpenedIsToldWithItsPathAndWhy) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("missing/access.log"));
    try {
        AccessLog log(path);
        FAIL() << "a log in a missing folder was opened";
    } catch (const FileSystemException& error) {
        EXPECT_TRUE(error.displayText().contains(path)) << error.displayText().toStdString();
        EXPECT_TRUE(error.displayText().contains(QStringLiteral("No such file or directory")))
            << error.displayText().toStdString();
    }
}

// Fault guarded: a log whose disk stalls held up every request that wrote a line, or queued
// lines without bound. A FIFO that is not read stands in for the stalled disk: writing never
// waits, lines beyond the queue's bound are left out and counted, and once the disk goes again
// every line kept arrives whole and in order.
TEST(AccessLogTest, AStalledDiskCostsLinesThatAreCountedNeverAWaitOrUnboundedMemory) {
    std::signal(SIGPIPE, SIG_IGN); // should the test fail with the reader gone
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("stalled.log"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    };
    std::string received;
    std::uint64_t written = 0;
    std::uint64_t dropped = 0;
    {
        AccessLog log(path);
        const Closer closeReader{reader}; // before the log ends, so that its last write fails
        const std::string agent(1000, 'a');
        // Twice the queue's bound and more: the writer holds at most one queue's worth while it
        // waits on the stalled file, and the queue another.
        // Were a write to wait on the file, this would never end.
        while (written * agent.size() < 3 * AccessLog::kQueueBytes) {
            const std::string target = "/line/" + std::to_string(written);
            log.write({"127.0.0.1", "GET", target, 11, 200, 1, "", agent});
            ++written;
        }
        dropped = log.dropped();
        EXPECT_GT(dropped, 0u);
        // The disk goes again: every line that was kept comes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<char> chunk(1 << 16);
        std::uint64_t ended = 0; // lines received whole
        while (ended + dropped < written && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{reader, POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0) {
                const ssize_t got = ::read(reader, chunk.data(), chunk.size());
                if (got > 0) {
                    received.append(chunk.data(), std::size_t(got));
                    ended += std::uint64_t(std::count(chunk.begin(), chunk.begin() + got, '\n'));
                }
            }
        }
        EXPECT_EQ(log.dropped(), dropped);
    }
    // Whole lines, in the order they were written, with the dropped ones missing.
    std::uint64_t lines = 0;
    long long previous = -1;
    for (std::size_t at = 0; at < received.size();) {
        const std::size_t end = received.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a line was cut";
        const std::string line = received.substr(at, end - at);
        const std::size_t number = line.find("/line/");
        ASSERT_NE(number, std::string::npos) << line.substr(0, 200);
        const long long n = std::stoll(line.substr(number + 6));
        EXPECT_GT(n, previous);
        EXPECT_TRUE(line.ends_with(std::string(1000, 'a') + '"')) << line.substr(0, 200);
        previous = n;
        ++lines;
        at = end + 1;
    }
    EXPECT_EQ(lines + dropped, written);
}

} // namespace
} // namespace vok::host
