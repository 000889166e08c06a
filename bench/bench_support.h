#pragma once

// What the output benchmarks share: the build output they feed through a task, cat of it into a
// pipe reader as the baseline, and a median.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "platform/credential_store.h"

extern char** environ;

namespace vok::bench {

using Clock = std::chrono::steady_clock;

// The benchmarks keep no secrets.
class NoCredentials final : public CredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<void> write(QString, QString) override { co_return; }
    QCoro::Task<void> remove(QString) override { co_return; }
};

// Build-tool output of lines lines: coloured tags, paths, timings; the same text on every run.
// With extras, every 50th line also holds two links and every 400th a 3,000-character tail.
inline QByteArray buildOutput(int lines, bool extras) {
    static const char* const tags[] = {"\x1b[32m[build]\x1b[0m", "\x1b[33m[warn]\x1b[0m",
                                       "\x1b[36m[watch]\x1b[0m", "\x1b[1;34m[vite]\x1b[22;39m",
                                       "\x1b[90m[cache]\x1b[0m"};
    static const char* const verbs[] = {"compiled", "transformed", "rendered", "skipped",
                                        "wrote",    "bundled",     "hashed",   "copied"};
    std::mt19937 engine(20241215);
    QByteArray text;
    text.reserve(qsizetype(lines) * (extras ? 90 : 80));
    for (int i = 0; i < lines; ++i) {
        text += tags[engine() % std::size(tags)];
        text += ' ';
        text += verbs[engine() % std::size(verbs)];
        text += " src/components/module";
        text += QByteArray::number(static_cast<int>(engine() % 100000));
        text += ".js in \x1b[1m";
        text += QByteArray::number(static_cast<int>(engine() % 900));
        text += " ms\x1b[22m (";
        text += QByteArray::number(i);
        text += ')';
        if (extras && i % 50 == 7)
            text += " see https://vitejs.dev/guide/troubleshooting.html#line-" +
                    QByteArray::number(i) + " and http://localhost:5173/";
        if (extras && i % 400 == 13)
            text += ' ' + QByteArray(3000, 'x');
        text += '\n';
    }
    return text;
}

// cat of the file into a pipe that this process reads until the end; seconds.
inline double catIntoPipe(const QString& file) {
    int fds[2];
    if (::pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const QByteArray path = QFile::encodeName(file);
    char cat[] = "cat";
    char* argv[] = {cat, const_cast<char*>(path.constData()), nullptr};

    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) {
        std::perror("posix_spawnp");
        std::exit(1);
    }
    ::close(fds[1]);
    std::vector<char> buffer(64 * 1024);
    qint64 total = 0;
    for (;;) {
        const ssize_t got = ::read(fds[0], buffer.data(), buffer.size());
        if (got <= 0)
            break;
        total += got;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fds[0]);
    posix_spawn_file_actions_destroy(&actions);
    if (total != QFileInfo(file).size()) {
        std::fprintf(stderr, "cat delivered %lld bytes\n", static_cast<long long>(total));
        std::exit(1);
    }
    return seconds;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace vok::bench
