// Whole launches against the local publication service, next to gzip.
//
// Three sites, each written from a fixed seed into a temporary folder:
// - "mixed": about 200 MB in 3,000 files, half pages of compressible text and half files of
//   random bytes, a few of them several MB;
// - "real site": HTML, CSS, JavaScript and JSON made from real text on this machine, JPEG and PNG
//   images from Qt's encoders, and the web fonts and TrueType fonts found on the system;
// - with --large, "mixed" again at about 2 GB.
// The service runs in a child process (so that the parts it keeps do not count against the
// launch), and each launch runs in a child process of its own, from pressing play to the site
// being live with nothing stored at the service, so every part travels. gzip -6 compresses the
// same files on one core, with the files in the page cache.
//
// For each site it prints the launch time, gzip's, "ratio to gzip -6" (gzip's time over the
// launch's), "wire bytes vs gzip -6" (the bytes of the missing-parts request bodies over gzip -6
// of the same files) and "max RSS MB" (the launching process's peak). The last three lines are
// those of the 200 MB "mixed" site.
//
// Before them, launched to vok-host in a process of its own:
// - "large file max RSS MB": the launch's peak for a site that holds one file of 3 GB;
// - with --repeat or --edit, the 2 GB site of --large launched once, then again unchanged:
//   "repeat ratio" (the second launch's time over the first's) and "bundle step ms" (of the
//   second);
// - with --edit, then one page changed and the site launched again over an emulated link of
//   20 Mbit/s upstream and 40 ms round trip (a relay of the bench's own, checked against a plain
//   transfer first): "edit to live s".
//
// "launch --write-real-site DIR" only writes the "real site" into DIR (and prints its bytes).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoroTask>

#include "services/task_build_runner.h"
#include "publish/launch_service.h"
#include "support/publication_test_server.h"
#include "support/test_certificates.h"
#include "support/vok_host_process.h"

namespace {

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

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write the site");
}

// Half text, half random bytes; scale 1 gives about 200 MB in 3,000 files.
qint64 makeMixedSite(const QString& root, int scale) {
    constexpr int kFilesPerFolder = 100;
    const int folders = 30 * scale;
    const int largeEvery = 3000 / 6; // six large files per 3,000
    // Each scale has contents of its own, so that none of it is at the service already.
    std::mt19937_64 random(kSeed + static_cast<std::uint64_t>(scale) - 1);
    std::uniform_real_distribution<double> logSize(std::log(4.0 * 1024), std::log(224.0 * 1024));
    std::uniform_int_distribution<qsizetype> largeSize(3 * 1024 * 1024, 8 * 1024 * 1024);
    std::bernoulli_distribution isText(0.5);
    qint64 total = 0;
    int written = 0;
    for (int folder = 0; folder < folders; ++folder) {
        for (int i = 0; i < kFilesPerFolder; ++i, ++written) {
            const bool large = written % largeEvery == 7;
            const qsizetype size =
                large ? largeSize(random) : static_cast<qsizetype>(std::exp(logSize(random)));
            const bool text = isText(random);
            const QByteArray content =
                text ? textContent(random, size) : randomContent(random, size);
            writeFile(QStringLiteral("%1/section-%2/pages/file-%3.%4")
                          .arg(root)
                          .arg(folder)
                          .arg(i)
                          .arg(text ? "html" : "bin"),
                      content);
            total += content.size();
        }
    }
    return total;
}

// ---------------------------------------------------------------------------------------------
// A site that looks like a real one

// Words of real English prose (the licence texts every Debian system has).
QList<QByteArray> proseWords() {
    QList<QByteArray> words;
    QDirIterator licences(QStringLiteral("/usr/share/common-licenses"), QDir::Files);
    while (licences.hasNext()) {
        QFile file(licences.next());
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& word : file.readAll().simplified().split(' '))
                if (!word.isEmpty())
                    words.append(word);
    }
    if (words.isEmpty())
        words = {"static", "site", "launch", "page", "the", "of", "and"};
    return words;
}

// Real source text (C and C++ headers), to stand in for scripts and styles.
QByteArray codeText(qint64 wanted) {
    QByteArray code;
    QDirIterator headers(QStringLiteral("/usr/include"), {QStringLiteral("*.h")}, QDir::Files,
                         QDirIterator::Subdirectories);
    while (headers.hasNext() && code.size() < wanted) {
        QFile file(headers.next());
        if (file.open(QIODevice::ReadOnly))
            code += file.read(256 * 1024);
    }
    return code;
}

QByteArray sentence(std::mt19937_64& random, const QList<QByteArray>& words, int length) {
    std::uniform_int_distribution<qsizetype> pick(0, words.size() - 1);
    QByteArray text;
    for (int i = 0; i < length; ++i) {
        text += words[pick(random)];
        text += ' ';
    }
    return text;
}

QByteArray htmlPage(std::mt19937_64& random, const QList<QByteArray>& words, qsizetype size,
                    int number) {
    QByteArray page = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<title>" +
                      sentence(random, words, 6) +
                      "</title>\n<link rel=\"stylesheet\" href=\"/css/site.css\">\n"
                      "<script defer src=\"/js/app.js\"></script>\n</head>\n<body>\n"
                      "<nav class=\"site-nav\"><a href=\"/\">Home</a> <a href=\"/blog/\">Blog</a> "
                      "<a href=\"/docs/\">Docs</a></nav>\n<main class=\"article\">\n";
    std::uniform_int_distribution<int> paragraphLength(20, 120);
    while (page.size() < size) {
        page += "<h2 id=\"section-" + QByteArray::number(number) + "\">" +
                sentence(random, words, 5) + "</h2>\n<p>" +
                sentence(random, words, paragraphLength(random)) + "</p>\n";
        page += "<p>" + sentence(random, words, paragraphLength(random)) +
                " <a href=\"/blog/post-" + QByteArray::number(number + 1) + ".html\">" +
                sentence(random, words, 3) + "</a></p>\n";
    }
    page += "</main>\n<footer class=\"site-footer\">&copy; Example</footer>\n</body>\n</html>\n";
    return page;
}

QByteArray cssFile(std::mt19937_64& random, qsizetype size) {
    static const char* const properties[] = {
        "color: #333;",        "margin: 0 auto;",      "padding: 1rem 2rem;",
        "display: flex;",      "font-size: 1.125rem;", "line-height: 1.6;",
        "border-radius: 4px;", "gap: 0.5rem;",         "background: var(--surface);",
        "max-width: 72ch;",    "transition: all .2s;", "grid-template-columns: repeat(3, 1fr);"};
    std::uniform_int_distribution<size_t> pick(0, std::size(properties) - 1);
    std::uniform_int_distribution<int> number(1, 400);
    QByteArray css;
    while (css.size() < size) {
        css += ".block-" + QByteArray::number(number(random)) + " .item-" +
               QByteArray::number(number(random)) + ":hover {\n";
        for (int i = 0; i < 4; ++i)
            css += QByteArray("  ") + properties[pick(random)] + "\n";
        css += "}\n";
    }
    return css;
}

QByteArray jsonFile(std::mt19937_64& random, const QList<QByteArray>& words, qsizetype size) {
    QByteArray json = "[";
    int id = 0;
    while (json.size() < size) {
        if (id > 0)
            json += ',';
        json += "{\"id\":" + QByteArray::number(id) + ",\"title\":\"" +
                sentence(random, words, 5).trimmed().replace('"', '\'') +
                "\",\"url\":\"/blog/post-" + QByteArray::number(id) +
                ".html\",\"tags\":[\"web\",\"notes\"],\"excerpt\":\"" +
                sentence(random, words, 25).trimmed().replace('"', '\'').replace('\\', '/') + "\"}";
        ++id;
    }
    return json + "]";
}

// A photograph's worth of detail: gradients, shapes and grain, as a JPEG at quality 85.
QByteArray photo(std::mt19937_64& random, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::uniform_int_distribution<int> channel(0, 255);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(channel(random), channel(random), channel(random)));
    sky.setColorAt(1, QColor(channel(random), channel(random), channel(random)));
    QPainter painter(&image);
    painter.fillRect(image.rect(), sky);
    std::uniform_int_distribution<int> x(0, width), y(0, height), radius(10, width / 4);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor(channel(random), channel(random), channel(random), 160));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPoint(x(random), y(random)), radius(random), radius(random));
    }
    painter.end();
    std::normal_distribution<double> grain(0.0, 18.0);
    for (int row = 0; row < height; ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int column = 0; column < width; ++column) {
            const int shift = static_cast<int>(grain(random));
            const QRgb pixel = line[column];
            line[column] = qRgb(std::clamp(qRed(pixel) + shift, 0, 255),
                                std::clamp(qGreen(pixel) + shift, 0, 255),
                                std::clamp(qBlue(pixel) + shift, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// A screenshot or an illustration: flat colours, text and a little noise, as a PNG.
QByteArray illustration(std::mt19937_64& random, const QList<QByteArray>& words, int width,
                        int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    std::uniform_int_distribution<int> channel(0, 255);
    image.fill(QColor(channel(random), channel(random), channel(random)));
    QPainter painter(&image);
    std::uniform_int_distribution<int> x(0, width), y(0, height);
    for (int i = 0; i < 12; ++i) {
        painter.fillRect(x(random), y(random), width / 4, height / 6,
                         QColor(channel(random), channel(random), channel(random)));
        painter.setPen(QColor(channel(random), channel(random), channel(random)));
        painter.drawText(x(random), y(random), QString::fromLatin1(sentence(random, words, 4)));
    }
    painter.end();
    std::bernoulli_distribution speck(0.05);
    for (int row = 0; row < height; ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int column = 0; column < width; ++column)
            if (speck(random))
                line[column] = qRgb(channel(random), channel(random), channel(random));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

qint64 makeRealSite(const QString& root) {
    std::mt19937_64 random(kSeed + 100);
    const QList<QByteArray> words = proseWords();
    qint64 total = 0;
    const auto put = [&total, &root](const QString& relative, const QByteArray& content) {
        writeFile(root + u'/' + relative, content);
        total += content.size();
    };
    std::uniform_real_distribution<double> pageSize(std::log(6.0 * 1024), std::log(90.0 * 1024));
    for (int i = 0; i < 1500; ++i)
        put(QStringLiteral("blog/post-%1.html").arg(i),
            htmlPage(random, words, static_cast<qsizetype>(std::exp(pageSize(random))), i));
    std::uniform_int_distribution<qsizetype> cssSize(4 * 1024, 160 * 1024);
    for (int i = 0; i < 40; ++i)
        put(QStringLiteral("css/style-%1.css").arg(i), cssFile(random, cssSize(random)));
    const QByteArray code = codeText(24LL * 1024 * 1024);
    std::uniform_int_distribution<qsizetype> jsSize(8 * 1024, 600 * 1024);
    for (int i = 0; i < 60; ++i) {
        const qsizetype size = std::min(jsSize(random), code.size());
        std::uniform_int_distribution<qsizetype> start(0, code.size() - size);
        put(QStringLiteral("js/chunk-%1.js").arg(i), code.mid(start(random), size));
    }
    std::uniform_real_distribution<double> jsonSize(std::log(2.0 * 1024),
                                                    std::log(3.0 * 1024 * 1024));
    for (int i = 0; i < 60; ++i)
        put(QStringLiteral("data/index-%1.json").arg(i),
            jsonFile(random, words, static_cast<qsizetype>(std::exp(jsonSize(random)))));
    std::uniform_int_distribution<int> photoWidth(640, 2400);
    for (int i = 0; i < 120; ++i) {
        const int width = photoWidth(random);
        put(QStringLiteral("images/photo-%1.jpg").arg(i), photo(random, width, width * 2 / 3));
    }
    std::uniform_int_distribution<int> pictureWidth(64, 1400);
    for (int i = 0; i < 120; ++i) {
        const int width = pictureWidth(random);
        put(QStringLiteral("images/figure-%1.png").arg(i),
            illustration(random, words, width, width * 3 / 5 + 16));
    }
    for (const QString& folder :
         {QStringLiteral("/usr/share/fonts/woff"), QStringLiteral("/usr/share/fonts/truetype")}) {
        QDirIterator fonts(folder, QDir::Files, QDirIterator::Subdirectories);
        while (fonts.hasNext()) {
            QFile font(fonts.next());
            if (font.open(QIODevice::ReadOnly))
                put(QStringLiteral("fonts/") + QFileInfo(font.fileName()).fileName(),
                    font.readAll());
        }
    }
    return total;
}

// ---------------------------------------------------------------------------------------------
// The service's process: serves until its standard input ends; "bytes" asks for the bytes of
// the missing-parts bodies received so far.

int serve(const QString& caFile) {
    vok::test::PublicationTestServer server;
    server.setRecordBodies(false);
    QFile ca(caFile);
    if (!ca.open(QIODevice::WriteOnly) ||
        ca.write(vok::test::testCertificates().caCertificatePem) < 0)
        return 1;
    ca.close();
    std::printf("%s\n", qPrintable(server.serviceUrl()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "bytes")
            std::printf("%lld\n", static_cast<long long>(server.receivedBodyBytes(
                                      vok::test::PublicationTestServer::kMissingPath)));
        std::fflush(stdout);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// A launch's process: prints "seconds <s>" and "rss <MB>".

QCoro::Task<void> launchSite(vok::LaunchService* service, QString key, vok::ProjectPtr project,
                             std::optional<vok::LaunchResult>* result, QStringList* failures,
                             double* bundleSeconds) {
    const auto start = Clock::now();
    const vok::LaunchService::StepCallback onStep = [failures, start, bundleSeconds](
                                                        const vok::LaunchStepPtr& step) {
        if (qEnvironmentVariableIsSet("VOK_BENCH_VERBOSE"))
            std::fprintf(stderr, "%7.3f %s %s\n", secondsSince(start), qPrintable(step->title()),
                         qPrintable(step->logs().value(step->logs().size() - 1)));
        if (step->status() == vok::LaunchStepStatus::failed)
            failures->append(step->title() + QStringLiteral(": ") + step->message().value_or(""));
        if (step->title() == QLatin1String("Creating bundle") &&
            step->status() == vok::LaunchStepStatus::completed && step->endTime())
            *bundleSeconds = double(step->startTime().msecsTo(*step->endTime())) / 1000.0;
    };
    const vok::LaunchService::TeamSelectionCallback noTeams = {};
    *result = co_await service->launch(key, onStep, noTeams, project, project->sites().first());
}

// Launches site once: prints "seconds <s>", "rss <MB>" and "bundle <ms>". The key is that of
// the service, or any for the local test service; the cache folder keeps the files' hashes
// between launches (none: every file is read).
int launchOnce(const QString& site, const QString& serviceUrl, const QString& caFile,
               const QString& key, const QString& cacheDirectory) {
    QFile ca(caFile);
    if (!ca.open(QIODevice::ReadOnly))
        return 1;
    vok::test::trustCertificateAuthority(ca.readAll());
    vok::LaunchService service(std::make_shared<vok::TaskBuildRunner>());
    service.setCacheDirectory(cacheDirectory);
    auto project = std::make_shared<vok::Project>(
        QStringLiteral("Bench"), site, QList<vok::TaskPtr>{},
        QList<vok::SitePtr>{vok::Site::make(QStringLiteral("production"),
                                            QStringLiteral("bench.example"), serviceUrl)});
    std::optional<vok::LaunchResult> result;
    QStringList failures;
    double bundleSeconds = 0;
    const auto start = Clock::now();
    launchSite(&service, key.isEmpty() ? QStringLiteral("bench-key") : key, project, &result,
               &failures, &bundleSeconds);
    QEventLoop loop;
    while (!result)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = secondsSince(start);
    if (!result->success) {
        std::fprintf(stderr, "the launch failed: %s\n", qPrintable(failures.join("; ")));
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds %.3f\nrss %.1f\nbundle %.0f\n", seconds,
                static_cast<double>(usage.ru_maxrss) / 1024.0, bundleSeconds * 1000.0);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The emulated link: a relay between a launch and the service that holds each direction
// kLinkDelay and the upstream (launch to service) to kUpstreamBytesPerSecond. This kernel has no
// netem, so it is done in user space: every piece read is sent on when its time has come.

constexpr auto kLinkDelay = std::chrono::milliseconds(20);
constexpr double kUpstreamBytesPerSecond = 20e6 / 8;

int listenOnLoopback(quint16* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    *port = ntohs(address.sin_port);
    return fd;
}

int connectToLoopback(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect on loopback");
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// One direction of a relayed connection: what is read from `from` is written to `to` once it
// has waited the link's delay, no faster than rate (0: any).
void relayDirection(int from, int to, double rate) {
    struct Piece {
        Clock::time_point arrived;
        std::string bytes; // empty: the end
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Piece> pieces;
    std::thread reader([&] {
        std::string buffer(64 * 1024, '\0');
        for (;;) {
            const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
            const std::lock_guard lock(mutex);
            pieces.push_back(
                {Clock::now(), got > 0 ? buffer.substr(0, size_t(got)) : std::string()});
            ready.notify_one();
            if (got <= 0)
                return;
        }
    });
    Clock::time_point free = Clock::now();
    for (;;) {
        Piece piece;
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return !pieces.empty(); });
            piece = std::move(pieces.front());
            pieces.pop_front();
        }
        std::this_thread::sleep_until(piece.arrived + kLinkDelay);
        if (piece.bytes.empty())
            break;
        if (rate > 0) {
            free = std::max(free, Clock::now()) +
                   std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(double(piece.bytes.size()) / rate));
            std::this_thread::sleep_until(free);
        }
        if (::send(to, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) < 0)
            break;
    }
    ::shutdown(to, SHUT_WR);
    reader.join();
}

// The relay's process: prints its port, then takes lines "target PORT" from its standard input;
// each connection goes to the target of the moment.
int relay() {
    quint16 port = 0;
    const int listener = listenOnLoopback(&port);
    std::printf("%d\n", port);
    std::fflush(stdout);
    std::atomic<int> target{0};
    std::thread([&target] {
        std::string line;
        while (std::getline(std::cin, line))
            if (line.rfind("target ", 0) == 0)
                target = std::stoi(line.substr(7));
        std::exit(0);
    }).detach();
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::thread([client, service = quint16(target.load())] {
            int server = -1;
            try {
                server = connectToLoopback(service);
            } catch (const std::exception&) {
                ::close(client);
                return;
            }
            std::thread up(relayDirection, client, server, kUpstreamBytesPerSecond);
            relayDirection(server, client, 0);
            up.join();
            ::close(client);
            ::close(server);
        }).detach();
    }
}

// How long a plain transfer of size bytes upstream through the relay takes until its
// one-byte answer is back: the link's checks against what it should be.
double relayedTransferSeconds(QProcess& relayProcess, quint16 relayPort, qint64 size) {
    quint16 sinkPort = 0;
    const int sink = listenOnLoopback(&sinkPort);
    std::thread receiver([sink] {
        const int fd = ::accept4(sink, nullptr, nullptr, SOCK_CLOEXEC);
        std::string buffer(64 * 1024, '\0');
        while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
        }
        ::send(fd, "k", 1, MSG_NOSIGNAL);
        ::close(fd);
    });
    relayProcess.write(QByteArray("target ") + QByteArray::number(sinkPort) + '\n');
    relayProcess.waitForBytesWritten();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int fd = connectToLoopback(relayPort);
    const std::string chunk(64 * 1024, 'x');
    const auto start = Clock::now();
    for (qint64 sent = 0; sent < size; sent += qint64(chunk.size()))
        ::send(fd, chunk.data(), size_t(std::min<qint64>(qint64(chunk.size()), size - sent)), 0);
    ::shutdown(fd, SHUT_WR);
    char answer = 0;
    ::recv(fd, &answer, 1, 0);
    const double seconds = secondsSince(start);
    ::close(fd);
    receiver.join();
    ::close(sink);
    return seconds;
}

// ---------------------------------------------------------------------------------------------
// The benchmark

struct Figures {
    double launchSeconds = 0;
    double gzipSeconds = 0;
    qint64 gzipBytes = 0;
    qint64 wireBytes = 0;
    double rssMegabytes = 0;
};

QString readLine(QProcess& process) {
    while (!process.canReadLine())
        if (!process.waitForReadyRead(600000))
            throw std::runtime_error("a child process stopped answering");
    return QString::fromUtf8(process.readLine()).trimmed();
}

qint64 serviceBytes(QProcess& service) {
    service.write("bytes\n");
    return readLine(service).toLongLong();
}

struct LaunchFigures {
    double seconds = 0;
    double rssMegabytes = 0;
    double bundleMs = 0;
};

// One launch in a process of its own (see launchOnce).
LaunchFigures launchInChild(const QString& site, const QString& serviceUrl, const QString& caFile,
                            const QString& key = {}, const QString& cacheDirectory = {}) {
    QProcess launch;
    launch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launch.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--launch"), site, serviceUrl, caFile, key, cacheDirectory});
    if (!launch.waitForFinished(3600000) || launch.exitCode() != 0)
        throw std::runtime_error("the launch failed");
    LaunchFigures figures;
    for (const QString& line : QString::fromUtf8(launch.readAllStandardOutput()).split(u'\n')) {
        if (line.startsWith(QStringLiteral("seconds ")))
            figures.seconds = line.mid(8).toDouble();
        else if (line.startsWith(QStringLiteral("rss ")))
            figures.rssMegabytes = line.mid(4).toDouble();
        else if (line.startsWith(QStringLiteral("bundle ")))
            figures.bundleMs = line.mid(7).toDouble();
    }
    return figures;
}

// The launch's peak memory for a site that holds one file of 3 GB (random bytes, as a video
// is), launched to vok-host.
double largeFileRss(const QString& root) {
    const QString site = root + QStringLiteral("/one-large-file");
    writeFile(site + QStringLiteral("/index.html"), "<video src=\"film.mp4\"></video>");
    {
        QFile film(site + QStringLiteral("/film.mp4"));
        if (!film.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the large file");
        std::mt19937_64 random(kSeed);
        for (int i = 0; i < 3 * 1024; ++i)
            film.write(randomContent(random, 1024 * 1024));
    }
    vok::test::VokHostProcess host;
    const QString key = host.addKey(QStringLiteral("bench")).first;
    const LaunchFigures figures =
        launchInChild(site, host.service(), host.caFile(), key, root + QStringLiteral("/cache"));
    std::printf("one 3 GB file: launch to vok-host %.2f s\n", figures.seconds);
    QDir(site).removeRecursively();
    return figures.rssMegabytes;
}

// A second launch of the unchanged 2 GB site after a first one, then a launch after one page
// changed over the emulated link: prints "repeat ratio" and "bundle step ms" (of the second
// launch), and "edit to live s".
void repeatAndEdit(const QString& root, bool edit) {
    const QString site = root + QStringLiteral("/large");
    const qint64 bytes = makeMixedSite(site, 10);
    const QString cache = root + QStringLiteral("/cache");
    vok::test::VokHostProcess host;
    const QString key = host.addKey(QStringLiteral("bench")).first;
    // The hashes of files changed within two seconds before they are remembered count for
    // nothing: the site is as old as a site being worked on is.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const LaunchFigures first = launchInChild(site, host.service(), host.caFile(), key, cache);
    const LaunchFigures second = launchInChild(site, host.service(), host.caFile(), key, cache);
    std::printf("large: %.1f MB in 30,000 files; first launch %.2f s, unchanged again %.3f s\n",
                double(bytes) / 1e6, first.seconds, second.seconds);
    std::printf("repeat ratio: %.3f\n", second.seconds / first.seconds);
    std::printf("bundle step ms: %.0f\n", second.bundleMs);
    std::fflush(stdout);
    if (!edit)
        return;

    QProcess relayProcess;
    relayProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    relayProcess.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--relay")});
    const auto relayPort = quint16(readLine(relayProcess).toUInt());
    const qint64 checkBytes = 2'500'000;
    const double check = relayedTransferSeconds(relayProcess, relayPort, checkBytes);
    std::printf("link: %.1f MB upstream in %.3f s (a link of 20 Mbit/s and 40 ms takes %.3f s)\n",
                double(checkBytes) / 1e6, check,
                double(checkBytes) / kUpstreamBytesPerSecond + 2 * kLinkDelay.count() / 1000.0);
    // The service as the launch reaches it: through the relay.
    host.restart(
        {QStringLiteral("--public-url"), QStringLiteral("https://127.0.0.1:%1").arg(relayPort)});
    relayProcess.write(QByteArray("target ") + QByteArray::number(host.apiPort()) + '\n');
    relayProcess.waitForBytesWritten();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const QString page = site + QStringLiteral("/section-7/pages/file-3.html");
    QFile file(page);
    if (!file.open(QIODevice::Append) || file.write("<p>An edit.</p>\n") <= 0)
        throw std::runtime_error("cannot edit the page");
    file.close();
    const LaunchFigures edited = launchInChild(site, QStringLiteral("127.0.0.1:%1").arg(relayPort),
                                               host.caFile(), key, cache);
    std::printf("edit to live s: %.2f\n", edited.seconds);
    std::fflush(stdout);
    relayProcess.closeWriteChannel();
    relayProcess.waitForFinished();
    QDir(site).removeRecursively();
}

Figures measure(const QString& site, QProcess& service, const QString& serviceUrl,
                const QString& caFile, const QString& scratch) {
    Figures figures;
    // gzip -6 on one core over the same bytes, read once first so both runs start warm.
    const QString catAll =
        QStringLiteral("find '%1' -type f -print0 | sort -z | xargs -0 cat").arg(site);
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), catAll + " > /dev/null"});
    const QString gzipped = scratch + QStringLiteral("/gzip-output");
    const auto gzipStart = Clock::now();
    if (QProcess::execute(QStringLiteral("sh"),
                          {QStringLiteral("-c"), catAll + " | gzip -6 > '" + gzipped + "'"}) != 0)
        throw std::runtime_error("gzip failed");
    figures.gzipSeconds = secondsSince(gzipStart);
    figures.gzipBytes = QFileInfo(gzipped).size();
    QFile::remove(gzipped);

    const qint64 before = serviceBytes(service);
    const LaunchFigures launched = launchInChild(site, serviceUrl, caFile);
    figures.launchSeconds = launched.seconds;
    figures.rssMegabytes = launched.rssMegabytes;
    figures.wireBytes = serviceBytes(service) - before;
    return figures;
}

void print(const char* name, qint64 total, const Figures& figures, bool last) {
    const double megabytes = static_cast<double>(total) / 1e6;
    std::printf("%s: %.1f MB; launch %.2f s (%.1f MB/s); gzip -6 %.2f s (%.1f MB/s)\n", name,
                megabytes, figures.launchSeconds, megabytes / figures.launchSeconds,
                figures.gzipSeconds, megabytes / figures.gzipSeconds);
    const char* prefix = last ? "" : name;
    const char* separator = last ? "" : " ";
    std::printf("%s%sratio to gzip -6: %.2f\n", prefix, separator,
                figures.gzipSeconds / figures.launchSeconds);
    std::printf("%s%swire bytes vs gzip -6: %.4f\n", prefix, separator,
                static_cast<double>(figures.wireBytes) / static_cast<double>(figures.gzipBytes));
    std::printf("%s%smax RSS MB: %.0f\n", prefix, separator, figures.rssMegabytes);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();
    if (arguments.value(0) == QStringLiteral("--serve")) {
        QCoreApplication app(argc, argv);
        return serve(arguments.value(1));
    }
    if (arguments.value(0) == QStringLiteral("--relay"))
        return relay();
    if (arguments.value(0) == QStringLiteral("--launch")) {
        QCoreApplication app(argc, argv);
        return launchOnce(arguments.value(1), arguments.value(2), arguments.value(3),
                          arguments.value(4), arguments.value(5));
    }
    // Qt's image encoders want a GUI application; nothing is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (arguments.value(0) == QStringLiteral("--write-real-site")) {
        // For bench/host.py, which serves it.
        std::printf("%lld\n", static_cast<long long>(makeRealSite(arguments.value(1))));
        return 0;
    }
    const bool large = arguments.contains(QStringLiteral("--large"));
    const bool repeat = arguments.contains(QStringLiteral("--repeat"));
    const bool edit = arguments.contains(QStringLiteral("--edit"));
    try {
        QTemporaryDir root;
        if (!root.isValid())
            throw std::runtime_error("cannot make a temporary folder");
        const QString caFile = root.filePath(QStringLiteral("ca.pem"));
        QProcess service;
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), caFile});
        const QString serviceUrl = readLine(service);

        // Each site is measured against the service as it is after the ones before; the contents
        // of all of them differ, so every part travels. The 200 MB site goes first and is
        // printed last.
        const QString mixed = root.filePath(QStringLiteral("mixed"));
        const qint64 mixedBytes = makeMixedSite(mixed, 1);
        const Figures mixedFigures = measure(mixed, service, serviceUrl, caFile, root.path());
        QDir(mixed).removeRecursively();

        const QString real = root.filePath(QStringLiteral("real"));
        const qint64 realBytes = makeRealSite(real);
        print("real site", realBytes, measure(real, service, serviceUrl, caFile, root.path()),
              false);
        QDir(real).removeRecursively();

        if (large) {
            const QString big = root.filePath(QStringLiteral("large"));
            const qint64 bigBytes = makeMixedSite(big, 10);
            print("large", bigBytes, measure(big, service, serviceUrl, caFile, root.path()), false);
            QDir(big).removeRecursively();
        }

        if (repeat || edit)
            repeatAndEdit(root.path(), edit);
        std::printf("large file max RSS MB: %.0f\n", largeFileRss(root.path()));

        print("mixed", mixedBytes, mixedFigures, true);
        service.closeWriteChannel();
        service.waitForFinished();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
