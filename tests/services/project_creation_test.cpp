/*
 * Checks how ProjectService creates a site project on disk, from the empty folder to the finished
 * package.json. The fixture puts an executable shell script where BinaryManager looks for Bun, so
 * the Hugo steps run quickly and their order can be read back from a log. Each fixture test
 * prepares the target folder, starts a creation, then compares the result, the progress text, the
 * bytes of package.json and sometimes the logged calls. Those byte comparisons make key order and
 * two-space indentation part of the contract. Separate tests cover the process runner and the
 * template, and the last one installs and builds a site with a real Bun.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "models/project_template.h"
#include "services/binary_manager.h"
#include "services/project_service.h"
#include "services/task_service.h"
#include "support/bun_release.h"
#include "support/coro.h"
#include "support/http_test_server.h"
#include "support/test_environment.h"
#include "support/zip_builder.h"

namespace vok {
namespace {

using test::readFile;
using test::run;
using test::writeFile;

// Stands in for Bun. "install" and the Hugo generator behave as the files INSTALL_EXIT and
// GENERATOR in the project folder say; every call is logged to calls.log beside the script.
const QByteArray kFakeBun = R"SH(#!/bin/sh
log="$(dirname "$0")/calls.log"
echo "$*" >> "$log"
case "$1" in
install)
  echo "bun install v1.3.2"
  sleep 0.2
  printf 'warn: caf\303\251\n' >&2
  if [ -f INSTALL_EXIT ]; then exit "$(cat INSTALL_EXIT)"; fi
  exit 0 ;;
x)
  if [ -f GENERATOR ]; then . ./GENERATOR; fi
  echo "Congratulations! Your new Hugo site was created in $(pwd)."
  exit 0 ;;
esac
exit 9
)SH";

// Keeps the installed binaries and the created projects in two separate temporary folders. Members
// are destroyed in reverse order, so the service goes before the server and the folders it was set
// up with.
class ProjectCreationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cache belongs to the class rather than to one manager, so it can outlive a test.
        // Clearing it here and in TearDown keeps a test from getting a Bun path in another test's
        // deleted folder.
        BinaryManager::clearCache();
        // The folder name must match the version BinaryManager asks for, otherwise the script is
        // not found. calls() reads its log from the same folder.
        QDir().mkpath(m_support.filePath("binaries/bun-1.3.2"));
        m_bun = m_support.filePath("binaries/bun-1.3.2/bun");
        writeFile(m_bun, kFakeBun);
        // The script is started as a program, so execute permission is added to whatever
        // permissions the new file already has.
        QFile::setPermissions(m_bun, QFile::permissions(m_bun) | QFileDevice::ExeOwner);
        m_service = std::make_unique<ProjectService>(
            QStringLiteral("default.example"),
            std::make_shared<BinaryManager>(m_support.path(), m_server.baseUrl()));
    }
    void TearDown() override { BinaryManager::clearCache(); }

    QString folder() const { return m_parent.filePath(QStringLiteral("new-site")); }
    QString packageJson() const { return QDir(folder()).filePath(QStringLiteral("package.json")); }
    // Gives one line per Bun call, with the arguments joined by spaces. The script creates the log
    // on its first call, so a missing log means Bun was not run and is returned as empty bytes.
    QByteArray calls() const {
        return QFileInfo::exists(m_support.filePath("binaries/bun-1.3.2/calls.log"))
                   ? readFile(m_support.filePath("binaries/bun-1.3.2/calls.log"))
                   : QByteArray();
    }

    // Runs one creation to its end and keeps each progress callback as a separate entry. The list
    // is cleared first, so a test that calls this in a loop sees the messages of the latest round
    // alone.
    Result<ProjectPtr> create(ProjectType type, const QString& name = QStringLiteral("new-site")) {
        m_progress.clear();
        return run(m_service->createProject(
            [this](const QString& text) { m_progress.append(text); }, m_parent.path(), name, type));
    }
    // Joins the entries because process output may be cut at any point. Tests that run Bun compare
    // this text, while the others can compare the list itself.
    QString progress() const { return m_progress.join(QString()); }

    QTemporaryDir m_support;
    QTemporaryDir m_parent;
    test::HttpTestServer m_server;
    // Kept as a member so that a test can replace the executable after SetUp.
    QString m_bun;
    QStringList m_progress;
    std::unique_ptr<ProjectService> m_service;
};

TEST_F(ProjectCreationTest, DefaultProjectInANewFolder) {
    const auto result = create(ProjectType::defaultType);
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    // Each step reports once and brings its own line break, so the list has exactly three entries
    // for a new folder.
    EXPECT_EQ(m_progress, QStringList({QString::fromUtf8("Creating project configuration\u2026\n"),
                                       QString::fromUtf8("Creating new package.json\u2026\n"),
                                       QString::fromUtf8("\u2713 Project configured\n")}));
    EXPECT_EQ(readFile(packageJson()), "{\n"
                                       "  \"name\": \"new-site\",\n"
                                       "  \"scripts\": {\n"
                                       "    \"start\": \"bun x @trenno/vok preview\"\n"
                                       "  }\n"
                                       "}");
    const ProjectPtr project = result.value();
    EXPECT_EQ(project->path(), folder());
    EXPECT_EQ(project->name(), "new-site");
    // The template has no dependencies, so there is no install task and the single script is the
    // whole list. The Eleventy test below shows the other case.
    ASSERT_EQ(project->tasks().size(), 1);
    EXPECT_EQ(project->tasks()[0]->name(), "start");
    EXPECT_EQ(project->tasks()[0]->type(), TaskType::script);
    // An empty log proves that a default project is written without starting Bun.
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(ProjectCreationTest, DefaultProjectInAnExistingFolderWithoutPackageJson) {
    QDir().mkpath(folder());
    // A folder with content but no package.json is still initialised, and the files already in it
    // must survive.
    writeFile(QDir(folder()).filePath("index.html"), "<p>hi</p>");
    const auto result = create(ProjectType::defaultType);
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    EXPECT_EQ(m_progress.first(),
              QString::fromUtf8("Directory exists, initializing as new project\u2026\n"));
    // One message about the existing folder comes before the usual three.
    EXPECT_EQ(m_progress.size(), 4);
    EXPECT_EQ(readFile(QDir(folder()).filePath("index.html")), "<p>hi</p>");
    EXPECT_EQ(result.value()->tasks().size(), 1);
}

TEST_F(ProjectCreationTest, NestedParentsAreCreated) {
    m_progress.clear();
    // Neither a nor a/b exists yet, so the service has to create the whole chain. The create
    // helper is bypassed because it fixes the parent to m_parent.
    const QString parent = m_parent.filePath("a/b");
    const auto result =
        run(m_service->createProject([this](const QString& text) { m_progress.append(text); },
                                     parent, "site", ProjectType::defaultType));
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    EXPECT_TRUE(QFileInfo::exists(m_parent.filePath("a/b/site/package.json")));
    EXPECT_EQ(result.value()->path(), m_parent.filePath("a/b/site"));
}

TEST_F(ProjectCreationTest, FolderWithPackageJsonIsLoadedUnchangedForEveryKind) {
    QDir().mkpath(folder());
    // Compact JSON is used on purpose: if the service wrote the file again, the indentation would
    // change and the byte comparison below would fail.
    const QByteArray original = R"({"scripts":{"dev":"x"},"name":"kept"})";
    for (ProjectType type : kProjectTypes) {
        // Written afresh for each kind, so a change made in one round cannot hide in the next.
        writeFile(packageJson(), original);
        const auto result = create(type);
        ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
        EXPECT_EQ(
            m_progress,
            QStringList{QString::fromUtf8(
                "Directory already exists with package.json, loading existing project\u2026\n")});
        EXPECT_EQ(readFile(packageJson()), original);
        // The name in the file wins over the requested name new-site. With no dependencies listed,
        // dev is the one task.
        EXPECT_EQ(result.value()->name(), "kept");
        EXPECT_EQ(result.value()->tasks().size(), 1);
    }
    // Checked after the loop, so it covers the Hugo kind too, which would otherwise run the
    // install and the generator.
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(ProjectCreationTest, LoadingAMalformedFileFails) {
    QDir().mkpath(folder());
    writeFile(packageJson(), "{");
    // An existing package.json leads to the loading path whatever the kind, which is why the error
    // has the general prefix and not the Hugo one.
    const auto result = create(ProjectType::hugo);
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(result.error().startsWith("Failed to create project: FormatException: "))
        << result.error().toStdString();
    EXPECT_EQ(readFile(packageJson()), "{");
}

TEST_F(ProjectCreationTest, NameThatLeavesTheParentIsRefused) {
    // Covers a step out of the parent, a nested path, the parent's own parent and a null name.
    // Each must be refused before a folder is made, which the two checks after the loop confirm
    // for the first two.
    for (const QString& name : {QString("../outside"), QString("a/b"), QString(".."), QString()}) {
        const auto result = create(ProjectType::defaultType, name);
        ASSERT_FALSE(result.isSuccess()) << name.toStdString();
        EXPECT_TRUE(result.error().startsWith("Failed to create project: "))
            << result.error().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(QDir(m_parent.path()).filePath("../outside")));
    EXPECT_FALSE(QFileInfo::exists(m_parent.filePath("a")));
}

TEST_F(ProjectCreationTest, AFileInTheWayIsAFileSystemError) {
    // A plain file takes the project's path, so the folder cannot be created. The failure must be
    // reported as a file system error and the file must keep its content.
    writeFile(folder(), "not a folder");
    const auto result = create(ProjectType::eleventy);
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(result.error().startsWith("File system error: ")) << result.error().toStdString();
    EXPECT_EQ(readFile(folder()), "not a folder");
}

TEST_F(ProjectCreationTest, EleventyProjectInANewFolder) {
    const auto result = create(ProjectType::eleventy);
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    EXPECT_EQ(m_progress,
              QStringList({QString::fromUtf8("Creating Eleventy project configuration\u2026\n"),
                           QString::fromUtf8("Creating new package.json\u2026\n"),
                           QString::fromUtf8("\u2713 Project configured\n")}));
    EXPECT_EQ(readFile(packageJson()), "{\n"
                                       "  \"name\": \"new-site\",\n"
                                       "  \"devDependencies\": {\n"
                                       "    \"@11ty/eleventy\": \"^3\"\n"
                                       "  },\n"
                                       "  \"scripts\": {\n"
                                       "    \"build\": \"bun x @11ty/eleventy\",\n"
                                       "    \"start\": \"bun x @11ty/eleventy --serve\"\n"
                                       "  },\n"
                                       "  \"vok\": {\n"
                                       "    \"directory\": \"_site\"\n"
                                       "  }\n"
                                       "}");
    const ProjectPtr project = result.value();
    // The tasks are install, build and start. The install task comes from the devDependencies
    // entry and is placed before the scripts, which follow in file order.
    ASSERT_EQ(project->tasks().size(), 3);
    EXPECT_EQ(project->tasks()[0]->type(), TaskType::install);
    EXPECT_EQ(project->directory(), QString("_site"));
    // Creating an Eleventy project only writes its configuration; installing is left to the
    // install task.
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(ProjectCreationTest, EleventyProjectInAnExistingFolder) {
    QDir().mkpath(folder());
    const auto result = create(ProjectType::eleventy);
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    // The message about the existing folder is added to the three of a new one, as with the
    // default kind.
    EXPECT_EQ(m_progress.size(), 4);
    EXPECT_EQ(m_progress.first(),
              QString::fromUtf8("Directory exists, initializing as new project\u2026\n"));
    EXPECT_EQ(result.value()->directory(), QString("_site"));
}

TEST_F(ProjectCreationTest, HugoProjectInANewFolder) {
    const auto result = create(ProjectType::hugo);
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    // The install has to come first because the generator is run from the installed package. The
    // generator gets a dot and --force, since it works inside the project folder, which already
    // holds a package.json by then.
    EXPECT_EQ(calls(), "install\nx hugo-extended new site . --force\n");
    // The text mixes the service's own messages with both output streams of the script. The script
    // pauses before writing to stderr, which keeps its two install lines in a stable order. Its
    // two octal bytes must arrive as one accented letter, and the path comes from pwd, so the
    // generator is shown to run in the project folder.
    EXPECT_EQ(progress(), QString::fromUtf8("Creating package.json\u2026\n"
                                            "Installing hugo-extended\u2026\n"
                                            "bun install v1.3.2\n"
                                            "warn: caf\u00e9\n"
                                            "Creating Hugo site\u2026\n"
                                            "Congratulations! Your new Hugo site was created in ") +
                              folder() +
                              QString::fromUtf8(".\n"
                                                "\nConfiguring project\u2026\n"
                                                "Updating package.json\u2026\n"
                                                "\u2713 Project configured\n"));
    // The key order follows the two writes: name and devDependencies are saved before the install,
    // then scripts and vok are added after the generator has run.
    EXPECT_EQ(readFile(packageJson()), "{\n"
                                       "  \"name\": \"new-site\",\n"
                                       "  \"devDependencies\": {\n"
                                       "    \"hugo-extended\": \"^0\"\n"
                                       "  },\n"
                                       "  \"scripts\": {\n"
                                       "    \"build\": \"hugo\",\n"
                                       "    \"start\": \"hugo server\"\n"
                                       "  },\n"
                                       "  \"vok\": {\n"
                                       "    \"directory\": \"public\"\n"
                                       "  }\n"
                                       "}");
    EXPECT_EQ(result.value()->directory(), QString("public"));
}

TEST_F(ProjectCreationTest, FailedInstallStopsBeforeTheGenerator) {
    QDir().mkpath(folder());
    // The script reads its exit code from this file in its working folder, so the folder must
    // exist before the creation starts.
    writeFile(QDir(folder()).filePath("INSTALL_EXIT"), "1");
    const auto result = create(ProjectType::hugo);
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error(), "Failed to install hugo-extended (exit code: 1)");
    // A single logged call shows that the generator was not reached.
    EXPECT_EQ(calls(), "install\n");
    EXPECT_FALSE(progress().contains(QString::fromUtf8("Creating Hugo site\u2026\n")));
    // What was written so far stays.
    EXPECT_EQ(readFile(packageJson()), "{\n"
                                       "  \"name\": \"new-site\",\n"
                                       "  \"devDependencies\": {\n"
                                       "    \"hugo-extended\": \"^0\"\n"
                                       "  }\n"
                                       "}");
}

TEST_F(ProjectCreationTest, FailedGeneratorGivesItsExitCode) {
    QDir().mkpath(folder());
    // The script sources this file rather than running it, so the exit here ends the whole Bun
    // call with 255, before the congratulations line is printed.
    writeFile(QDir(folder()).filePath("GENERATOR"), "echo 'Error: boom' >&2; exit 255\n");
    const auto result = create(ProjectType::hugo);
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error(), "Failed to create Hugo site (exit code: 255)");
    // The generator's stderr still has to reach the user, as the returned error holds just the
    // exit code.
    EXPECT_TRUE(progress().contains("Error: boom\n"));
    EXPECT_FALSE(progress().contains(QString::fromUtf8("Configuring")));
}

TEST_F(ProjectCreationTest, GeneratorFilesAndScriptsAreReplaced) {
    QDir().mkpath(folder());
    // The generator writes its skeleton and a package.json of its own with other scripts.
    writeFile(QDir(folder()).filePath("GENERATOR"),
              "mkdir -p content layouts; echo \"baseURL = 'x'\" > hugo.toml\n"
              "printf '{\"name\":null,\"scripts\":{\"start\":\"other\",\"lint\":\"l\"},"
              "\"devDependencies\":null,\"vok\":{\"sites\":{}}}' > package.json\n");
    // The service must read package.json again after the generator, because the file it wrote
    // before the install has been overwritten by then.
    const auto result = create(ProjectType::hugo);
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    EXPECT_TRUE(QFileInfo(QDir(folder()).filePath("content")).isDir());
    EXPECT_TRUE(QFileInfo::exists(QDir(folder()).filePath("hugo.toml")));
    // Shows the merge rules. The null name becomes the folder name, start is replaced but keeps
    // its place, lint is kept and build is appended. The null devDependencies turns into an object
    // in the same position, and vok keeps sites and gains directory.
    EXPECT_EQ(readFile(packageJson()), "{\n"
                                       "  \"name\": \"new-site\",\n"
                                       "  \"scripts\": {\n"
                                       "    \"start\": \"hugo server\",\n"
                                       "    \"lint\": \"l\",\n"
                                       "    \"build\": \"hugo\"\n"
                                       "  },\n"
                                       "  \"devDependencies\": {\n"
                                       "    \"hugo-extended\": \"^0\"\n"
                                       "  },\n"
                                       "  \"vok\": {\n"
                                       "    \"sites\": {},\n"
                                       "    \"directory\": \"public\"\n"
                                       "  }\n"
                                       "}");
    const ProjectPtr project = result.value();
    QStringList names;
    for (const auto& task : project->tasks())
        names.append(task->name() + "=" + task->command());
    // The returned project reflects the merged file: install first because of the new dependency,
    // then the scripts in file order.
    EXPECT_EQ(names,
              QStringList({"install=bun install", "start=hugo server", "lint=l", "build=hugo"}));
}

TEST_F(ProjectCreationTest, GeneratorLeavingAMistypedFileIsNotRewritten) {
    QDir().mkpath(folder());
    // The file is valid JSON, but scripts is a string where an object is needed. The merge must
    // stop with an error and leave the generator's bytes alone.
    writeFile(QDir(folder()).filePath("GENERATOR"),
              "printf '{\"scripts\":\"oops\"}' > package.json\n");
    const auto result = create(ProjectType::hugo);
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error(),
              "Failed to create Hugo project: \"scripts\" must be an object, not string");
    EXPECT_EQ(readFile(packageJson()), "{\"scripts\":\"oops\"}");
}

TEST_F(ProjectCreationTest, BunThatCannotStart) {
    QFile::setPermissions(m_bun, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The file has to go first, because mkpath cannot create a folder where a file of the same
    // name exists.
    QFile::remove(m_bun);
    QDir().mkpath(m_bun); // a folder where the executable should be
    const auto result = create(ProjectType::hugo);
    ASSERT_FALSE(result.isSuccess());
    // A start failure has no exit code to report, so it comes back under the general Hugo prefix
    // instead of the install message.
    EXPECT_TRUE(result.error().startsWith("Failed to create Hugo project: "))
        << result.error().toStdString();
}

TEST(RunProcessWithOutput, PassesOutputThroughAsItArrives) {
    QTemporaryDir dir;
    QStringList pieces;
    // The shell sends the first byte of a two-byte UTF-8 letter, waits, then sends the second. The
    // later pauses separate stderr and the last line, and pwd shows which working folder the
    // process was given.
    const int code = run(ProjectService::runProcessWithOutput(
        "/bin/sh",
        {"-c",
         "printf 'caf\\303'; sleep 0.3; printf '\\251\\n'; sleep 0.2; echo err >&2; sleep 0.2; "
         "pwd; exit 7"},
        dir.path(), [&pieces](const QString& text) { pieces.append(text); }));
    EXPECT_EQ(code, 7);
    EXPECT_EQ(pieces.join(QString()), QString::fromUtf8("caf\u00e9\nerr\n") + dir.path() + "\n");
    // The lower bound proves that output is passed on while the process runs. It is not an exact
    // count, since reads may be split or joined.
    EXPECT_GE(pieces.size(), 3);
    // The lone first byte must be held back until its partner arrives; decoding each read by
    // itself would put a replacement character here.
    EXPECT_EQ(pieces.first(), "caf");
}

TEST(RunProcessWithOutput, SignalGivesMinusItsNumber) {
    QTemporaryDir dir;
    // The shell sends SIGTERM, number 15, to itself. A negative result keeps death by signal apart
    // from ordinary exit codes, which run from 0 to 255.
    const int code = run(ProjectService::runProcessWithOutput("/bin/sh", {"-c", "kill -TERM $$"},
                                                              dir.path(), [](const QString&) {}));
    EXPECT_EQ(code, -15);
}

TEST(RunProcessWithOutput, PathStartsWithTheExecutablesFolder) {
    QTemporaryDir dir;
    QString output;
    run(ProjectService::runProcessWithOutput("/bin/sh", {"-c", "echo \"$PATH\""}, dir.path(),
                                             [&output](const QString& text) { output += text; }));
    // The folder of /bin/sh is put in front of the inherited PATH. With Bun as the executable, a
    // script that calls bun by name finds the same one.
    EXPECT_TRUE(output.startsWith("/bin:")) << output.toStdString();
}

TEST(ProjectTemplate, DefaultTemplate) {
    // Calls the template directly, without a service or a folder, so a wrong layout here points at
    // the template or the encoder.
    EXPECT_EQ(encodeJson(ProjectTemplate::generatePackageJson(ProjectType::defaultType, "a")),
              "{\n  \"name\": \"a\",\n  \"scripts\": {\n    \"start\": \"bun x @trenno/vok "
              "preview\"\n  }\n}");
}

// Creates an Eleventy project with the real Bun and builds it through the task runner. Needs
// the npm registry for the install.
TEST(RealBunCreation, EleventyProjectInstallsAndBuilds) {
    const QString bun = test::realBunExecutable();
    if (bun.isEmpty())
        GTEST_SKIP() << "run scripts/fetch-test-assets first";
    if (qEnvironmentVariableIsSet("VOK_SKIP_NETWORK_TESTS"))
        GTEST_SKIP() << "the npm registry is needed";
    BinaryManager::clearCache();
    test::HttpTestServer server;
    // The real binary is zipped under bun-linux-x64/bun and offered by the local server, which the
    // manager gets as its base URL. Bun is thus fetched and unpacked without leaving the machine.
    test::serveBunRelease(server, test::makeZip({{"bun-linux-x64/bun", test::readFile(bun)}}));
    QTemporaryDir support, parent;
    // One manager is shared by the creating service and the task runner, so both use the same Bun.
    auto binaries = std::make_shared<BinaryManager>(support.path(), server.baseUrl());
    ProjectService service(QStringLiteral("default.example"), binaries);
    const auto created = run(
        service.createProject([](const QString&) {}, parent.path(), "blog", ProjectType::eleventy));
    ASSERT_TRUE(created.isSuccess()) << created.error().toStdString();
    const ProjectPtr project = created.value();
    // A new project has no pages, so one is added to give the build something to turn into
    // index.html.
    writeFile(QDir(project->path()).filePath("index.md"), "# Hello from Eleventy\n");

    TaskService tasks(binaries);
    // Starts one task and waits for its end. The exit code arrives through a callback, so an empty
    // optional means still running. The wait keeps the event loop turning for up to 240000 ms,
    // four minutes, to leave time for a slow install.
    const auto runTask = [&](const TaskPtr& task) {
        QString output;
        std::optional<int> exitCode;
        run(tasks.startTask(
            project, task, [&output](const QString& text) { output += text; },
            [&exitCode](int code) { exitCode = code; }));
        EXPECT_TRUE(QTest::qWaitFor([&] { return exitCode.has_value(); }, 240000))
            << output.toStdString();
        EXPECT_EQ(exitCode, 0) << output.toStdString();
    };
    // The names are asserted before the tasks are used by index. Install must run before build,
    // which needs the Eleventy package.
    ASSERT_EQ(project->tasks()[0]->name(), "install");
    runTask(project->tasks()[0]);
    ASSERT_EQ(project->tasks()[1]->name(), "build");
    runTask(project->tasks()[1]);
    // _site is the directory the Eleventy template records under vok, so this also checks that the
    // recorded value fits the real output.
    const QString page = QDir(project->path()).filePath("_site/index.html");
    ASSERT_TRUE(QFileInfo::exists(page));
    EXPECT_TRUE(readFile(page).contains("Hello from Eleventy"));
    BinaryManager::clearCache();
}

} // namespace
} // namespace vok
