// package.json writes when the disk is full and when the process dies midway: the old file
// stays whole. The faults are real: a file size limit (RLIMIT_FSIZE) and SIGKILL, each in a
// child process of the test.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/fault_log.h"
#include "support/test_environment.h"
#include "util/atomic_file.h"
#include "util/errors.h"

namespace vok {
namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("package.json")); }
    QStringList filesInFolder() const {
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    // Waits for a child and gives its exit status, or 128 + the signal that ended it.
    static int waitForChild(pid_t child) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    QTemporaryDir m_dir;
};

TEST_F(AtomicFileTest, AFullDiskLeavesTheOldFileWholeAndNoTemporaryFile) {
    const QByteArray old = R"({"name":"site","scripts":{"build":"eleventy"}})";
    test::writeFile(path(), old);
    const QByteArray larger(256 * 1024, 'x');

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe work and the write itself happen in the child.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            writeFileAtomically(path(), larger);
        } catch (const FileSystemException&) {
            ::_exit(0);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(1); // the write claimed success
    }
    EXPECT_EQ(waitForChild(child), 0) << "the write must fail with a file system error";
    test::recordFault("injected disk-full");
    test::recordFault("files-lost", test::readFile(path()) == old ? 0 : 1);
    EXPECT_EQ(test::readFile(path()), old);
    EXPECT_EQ(filesInFolder(), QStringList{"package.json"});
}

TEST_F(AtomicFileTest, AProcessKilledMidWriteLeavesOneWholeVersion) {
    const QByteArray first(3 * 1024 * 1024, 'a');
    const QByteArray second(3 * 1024 * 1024, 'b');
    test::writeFile(path(), first);
    for (int round = 0; round < 10; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // Writes the two versions in turn for ever, telling the parent after each.
            for (int i = 0;; ++i) {
                try {
                    writeFileAtomically(path(), i % 2 ? first : second);
                } catch (...) {
                    ::_exit(3);
                }
                const char done = 1;
                if (::write(ready[1], &done, 1) != 1)
                    ::_exit(4);
            }
        }
        ::close(ready[1]);
        // Killed after a different number of completed writes each round, so that the kill
        // lands at different points of a write.
        char done = 0;
        for (int i = 0; i <= round; ++i)
            ASSERT_EQ(::read(ready[0], &done, 1), 1);
        ::kill(child, SIGKILL);
        ::close(ready[0]);
        EXPECT_EQ(waitForChild(child), 128 + SIGKILL);
        const QByteArray now = test::readFile(path());
        test::recordFault("injected kill-mid-write");
        test::recordFault("files-lost", now == first || now == second ? 0 : 1);
        EXPECT_TRUE(now == first || now == second)
            << "round " << round << ": " << now.size() << " bytes of a torn file";
    }
    // A write killed midway may leave its temporary file beside; the next write does not care.
    writeFileAtomically(path(), "{}");
    EXPECT_EQ(test::readFile(path()), "{}");
}

} // namespace
} // namespace vok
