/*
 * Reads, rewrites and reloads a project's package.json in a real temporary folder. The tests put
 * the file into a given state, then either call the static read and write functions or go through
 * reload(), which hands the folder to the service as a Project. Reloading reports trouble as a
 * failed Result with a message, while the direct calls throw, so both routes are checked. File
 * contents are compared byte for byte, because a rewrite must keep the user's layout and a failed
 * one must leave the file alone.
 */
#include <sys/resource.h>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/project_service.h"
#include "support/coro.h"
#include "support/test_environment.h"
#include "util/errors.h"

namespace vok {
namespace {

using test::readFile;
using test::run;
using test::writeFile;

class ProjectServiceTest : public ::testing::Test {
protected:
    QString folder() const { return m_dir.path(); }
    QString packageJson() const { return m_dir.filePath(QStringLiteral("package.json")); }
    // The Project passed in has an empty name, so the name a test sees in the result must have
    // been read from package.json.
    Result<ProjectPtr> reload() {
        return run(m_service.reloadProject(std::make_shared<Project>(QString(), folder())));
    }

    QTemporaryDir m_dir;
    ProjectService m_service{QStringLiteral("default.example")};
};

TEST_F(ProjectServiceTest, ReloadReadsTheProject) {
    writeFile(packageJson(), R"({"name":"Blog","scripts":{"build":"eleventy"}})");
    const auto result = reload();
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    EXPECT_EQ(result.value()->name(), "Blog");
    EXPECT_EQ(result.value()->tasks().size(), 1);
}

TEST_F(ProjectServiceTest, ReloadErrors) {
    // The folder starts out empty, which gives the missing-file case. The later steps reuse it,
    // each replacing what the one before left there.
    auto result = reload();
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error(), "package.json not found at " + folder());

    writeFile(packageJson(), "{\"name\": ");
    result = reload();
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(result.error().startsWith("Invalid JSON format: ")) << result.error().toStdString();
    EXPECT_GT(result.error().size(), QString("Invalid JSON format: ").size());

    // This parses as JSON but has a wrong value type, so it gets the reload prefix and not the one
    // for syntax errors.
    writeFile(packageJson(), R"({"scripts":{"build":1}})");
    result = reload();
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error(), "Failed to reload project: Script \"build\" must be a string, not number");

    writeFile(packageJson(), "[1]");
    result = reload();
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(result.error().startsWith("Failed to reload project: ")) << result.error().toStdString();

    // A package.json that is a folder cannot be read as a file.
    QFile::remove(packageJson());
    // The file had to be removed first, as mkpath cannot make a folder where a file of that name
    // exists.
    QDir().mkpath(packageJson());
    result = reload();
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(result.error().startsWith("File system error: ")) << result.error().toStdString();
    EXPECT_FALSE(result.error().contains(folder())) << "the path is not part of the message";
}

TEST_F(ProjectServiceTest, WriteKeepsLayoutAndOrder) {
    // The keys are not in alphabetical order, the é is not escaped and no newline ends the text,
    // so a writer that sorts, escapes or appends a newline fails here.
    const QByteArray original = "{\n  \"zeta\": 1,\n  \"name\": \"é\",\n  \"alpha\": {}\n}";
    writeFile(packageJson(), original);
    Json object = run(ProjectService::readPackageJson(folder()));
    run(ProjectService::writePackageJson(folder(), object));
    EXPECT_EQ(readFile(packageJson()), original);

    object["vok"] = Json::object({{"directory", "public"}});
    run(ProjectService::writePackageJson(folder(), object));
    EXPECT_EQ(readFile(packageJson()),
              QByteArray("{\n  \"zeta\": 1,\n  \"name\": \"é\",\n  \"alpha\": {},\n"
                         "  \"vok\": {\n    \"directory\": \"public\"\n  }\n}"));
}

// A write that stops part-way (here: the file size limit, as a full disk would) must leave the
// previous file whole.
TEST_F(ProjectServiceTest, InterruptedWriteLeavesTheOldFileWhole) {
    const QByteArray original = "{\n  \"name\": \"keep me\"\n}";
    writeFile(packageJson(), original);
    Json big = Json::object();
    big["name"] = std::string(64 * 1024, 'x');

    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // The name alone is 64 * 1024 = 65536 bytes, so a limit of 4096 stops the write part-way. Only
    // the soft limit is lowered, which lets the process raise it again afterwards.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool threw = false;
    try {
        run(ProjectService::writePackageJson(folder(), big));
    } catch (const FileSystemException&) {
        threw = true;
    }
    // The limit and the handler belong to the whole process, so they go back before anything else
    // is checked.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(readFile(packageJson()), original);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file is left behind";
}

TEST_F(ProjectServiceTest, MalformedFileIsNeverTouchedByReading) {
    const QByteArray malformed = "{ \"name\": \"x\", }";
    writeFile(packageJson(), malformed);
    EXPECT_THROW(run(ProjectService::readPackageJson(folder())), FormatException);
    EXPECT_FALSE(reload().isSuccess());
    EXPECT_EQ(readFile(packageJson()), malformed);
}

} // namespace
} // namespace vok
