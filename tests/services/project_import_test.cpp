/*
 * Checks how ProjectService imports an existing folder and adds launch sites to its package.json.
 * An import gets its folder from the picker, reads or creates package.json, adds settings for a
 * recognised Hugo or Eleventy site and returns the loaded project. Adding a site edits the same
 * file and returns a project with the new entry. The tests compare the file byte for byte, so they
 * also fix key order, indentation and which cases must not write at all. A failed call must leave
 * the file exactly as it was.
 */
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/project_service.h"
#include "support/coro.h"
#include "support/fake_directory_picker.h"
#include "support/test_environment.h"

namespace vok {
namespace {

using test::readFile;
using test::run;
using test::writeFile;

// Offers one project folder and a picker that answers with it, so a test only sets up files or
// changes the answer. The service gets a null binary manager, as importing and adding sites here
// do not run Bun.
class ProjectImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A named folder inside the temporary root is used because an import takes the project
        // name from the folder when it creates package.json. The root itself has a random name.
        m_folder = m_root.filePath(QStringLiteral("my-site"));
        QDir().mkpath(m_folder);
        m_picker = std::make_shared<test::FakeDirectoryPicker>(m_folder);
        m_service =
            std::make_unique<ProjectService>(QStringLiteral("default.example"), nullptr, m_picker);
    }

    QString packageJson() const { return QDir(m_folder).filePath(QStringLiteral("package.json")); }
    Result<ProjectPtr> import() { return run(m_service->importProject()); }
    // The project passed in has an empty name and no sites, just a path. Existing sites and name
    // clashes must therefore be found in package.json, not in the object.
    Result<ProjectPtr> addSite(const QString& name, const QString& domain, const QString& service) {
        return run(m_service->addSite(std::make_shared<Project>(QString(), m_folder),
                                      Site::make(name, domain, service)));
    }

    QTemporaryDir m_root;
    QString m_folder;
    // Shared with the service, so a test can change the answer or read the recorded requests after
    // SetUp.
    std::shared_ptr<test::FakeDirectoryPicker> m_picker;
    std::unique_ptr<ProjectService> m_service;
};

TEST_F(ProjectImportTest, CancelledPickerGivesNoDirectorySelected) {
    // No value stands for a dialog the user closed.
    m_picker->setAnswer(std::nullopt);
    const auto result = import();
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error(), "No directory selected");
    // Cancelling has a code of its own, so a caller can tell it from a real failure without
    // comparing the message.
    EXPECT_EQ(result.code(), FailureCode::noDirectorySelected);
    // Shows that the picker was asked exactly once, with an empty starting directory.
    EXPECT_EQ(m_picker->initialDirectories(), QStringList{QString()});
}

TEST_F(ProjectImportTest, WithoutAPickerImportFailsAndSaysWhy) {
    // Built without a picker, unlike the fixture's service. The failure carries the code other, so
    // it cannot be mistaken for a cancelled dialog.
    ProjectService service(QStringLiteral("default.example"));
    const auto result = run(service.importProject());
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error(),
              "Failed to import project: Exception: No directory picker is available");
    EXPECT_EQ(result.code(), FailureCode::other);
}

TEST_F(ProjectImportTest, MissingFolder) {
    const QString missing = m_root.filePath(QStringLiteral("gone"));
    m_picker->setAnswer(missing);
    const auto result = import();
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error(), "Directory does not exist: " + missing);
    EXPECT_EQ(result.code(), FailureCode::other);
    // A missing folder is reported, not created, even though a missing package.json in an existing
    // folder is.
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(ProjectImportTest, EmptyFolderGetsAPackageJson) {
    const auto result = import();
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    // The new file takes its name from the folder. Its scripts object is present but empty, so the
    // project has no tasks, and no directory is set because nothing points to a known generator.
    EXPECT_EQ(readFile(packageJson()), "{\n"
                                       "  \"name\": \"my-site\",\n"
                                       "  \"version\": \"1.0.0\",\n"
                                       "  \"description\": \"\",\n"
                                       "  \"scripts\": {}\n"
                                       "}");
    EXPECT_EQ(result.value()->name(), "my-site");
    EXPECT_EQ(result.value()->path(), m_folder);
    EXPECT_TRUE(result.value()->tasks().isEmpty());
    EXPECT_FALSE(result.value()->directory().has_value());
}

TEST_F(ProjectImportTest, HugoConfigFileAddsDirectoryAndDependency) {
    // The config file marks the folder as a Hugo site; package.json itself lists no dependency on
    // it.
    writeFile(QDir(m_folder).filePath("hugo.toml"), "title = 'x'\n");
    writeFile(packageJson(),
              "{\"name\":\"blog\",\"private\":true,\"scripts\":{\"dev\":\"hugo server\"}}");
    const auto result = import();
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    // Existing keys, private among them, keep their order and values. The new sections go at the
    // end, vok before devDependencies.
    EXPECT_EQ(readFile(packageJson()), "{\n"
                                       "  \"name\": \"blog\",\n"
                                       "  \"private\": true,\n"
                                       "  \"scripts\": {\n"
                                       "    \"dev\": \"hugo server\"\n"
                                       "  },\n"
                                       "  \"vok\": {\n"
                                       "    \"directory\": \"public\"\n"
                                       "  },\n"
                                       "  \"devDependencies\": {\n"
                                       "    \"hugo-extended\": \"^0\"\n"
                                       "  }\n"
                                       "}");
    EXPECT_EQ(result.value()->directory(), QString("public"));
    // The two tasks are install and dev. Install appears although the file had no dependencies
    // before, so the project is built from the updated content.
    ASSERT_EQ(result.value()->tasks().size(), 2);
    EXPECT_EQ(result.value()->tasks()[0]->name(), "install");
}

TEST_F(ProjectImportTest, EachHugoConfigFileIsRecognised) {
    // Covers the two config names besides hugo.toml. The files are empty, so their presence is
    // enough and their content is not needed.
    for (const char* config : {"config.toml", "config.yaml"}) {
        // Each round gets a fresh folder, otherwise the config file of the first round would make
        // the second pass by itself.
        QTemporaryDir dir;
        writeFile(dir.filePath(config), "");
        writeFile(dir.filePath("package.json"), "{}");
        m_picker->setAnswer(dir.path());
        const auto result = import();
        ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
        EXPECT_EQ(result.value()->directory(), QString("public")) << config;
    }
}

TEST_F(ProjectImportTest, EleventyDependencyGivesSiteDirectoryWithoutNewDependency) {
    writeFile(packageJson(), "{\n  \"devDependencies\": {\n    \"@11ty/eleventy\": \"^3\"\n  }\n}");
    const auto result = import();
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    // The Eleventy package is already listed, so the directory is the one addition and the
    // dependency section stays as it was.
    EXPECT_EQ(readFile(packageJson()), "{\n"
                                       "  \"devDependencies\": {\n"
                                       "    \"@11ty/eleventy\": \"^3\"\n"
                                       "  },\n"
                                       "  \"vok\": {\n"
                                       "    \"directory\": \"_site\"\n"
                                       "  }\n"
                                       "}");
    EXPECT_EQ(result.value()->directory(), QString("_site"));
}

TEST_F(ProjectImportTest, HugoInRuntimeDependenciesIsDetectedFromTheMergedSet) {
    // The package is listed under dependencies only, which is enough to choose the launch
    // directory.
    writeFile(packageJson(), R"({"dependencies":{"hugo-extended":"^0"}})");
    const auto result = import();
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    EXPECT_EQ(result.value()->directory(), QString("public"));
    // Not a Hugo site by the devDependencies or config test, so nothing is added there.
    EXPECT_EQ(readFile(packageJson()), "{\n"
                                       "  \"dependencies\": {\n"
                                       "    \"hugo-extended\": \"^0\"\n"
                                       "  },\n"
                                       "  \"vok\": {\n"
                                       "    \"directory\": \"public\"\n"
                                       "  }\n"
                                       "}");
}

TEST_F(ProjectImportTest, ConfiguredDirectoryStaysButHugoDependencyIsAdded) {
    writeFile(QDir(m_folder).filePath("config.toml"), "");
    // The directory and the dependency are decided separately. A directory set by the user, here
    // dist, is not replaced by public, yet config.toml still causes hugo-extended to be added.
    writeFile(packageJson(),
              R"({"vok":{"sites":{"main":{"domain":"a.example"}},"directory":"dist"},"x":1})");
    const auto result = import();
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    EXPECT_EQ(readFile(packageJson()), "{\n"
                                       "  \"vok\": {\n"
                                       "    \"sites\": {\n"
                                       "      \"main\": {\n"
                                       "        \"domain\": \"a.example\"\n"
                                       "      }\n"
                                       "    },\n"
                                       "    \"directory\": \"dist\"\n"
                                       "  },\n"
                                       "  \"x\": 1,\n"
                                       "  \"devDependencies\": {\n"
                                       "    \"hugo-extended\": \"^0\"\n"
                                       "  }\n"
                                       "}");
    EXPECT_EQ(result.value()->directory(), QString("dist"));
}

TEST_F(ProjectImportTest, ExistingSectionWithoutDirectoryGainsItInPlace) {
    // The vok section exists without a directory. The new key must go inside it, after sites, and
    // must not replace the section. The dependency is already present, so nothing else changes.
    writeFile(packageJson(), R"({"vok":{"sites":{}},"devDependencies":{"hugo-extended":"^0"}})");
    const auto result = import();
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    EXPECT_EQ(readFile(packageJson()), "{\n"
                                       "  \"vok\": {\n"
                                       "    \"sites\": {},\n"
                                       "    \"directory\": \"public\"\n"
                                       "  },\n"
                                       "  \"devDependencies\": {\n"
                                       "    \"hugo-extended\": \"^0\"\n"
                                       "  }\n"
                                       "}");
}

TEST_F(ProjectImportTest, NothingToChangeLeavesTheFileUntouched) {
    // Any write would indent this compact text, so equal bytes prove that the file was not written
    // again.
    const QByteArray compact = R"({"name":"plain","scripts":{"a":"b"}})";
    writeFile(packageJson(), compact);
    const auto result = import();
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    EXPECT_EQ(readFile(packageJson()), compact);
    EXPECT_EQ(result.value()->name(), "plain");
    EXPECT_FALSE(result.value()->directory().has_value());
}

TEST_F(ProjectImportTest, MalformedFileIsReportedAndKept) {
    // With the config file present, the import would have settings to add. That makes this a real
    // check that a file which cannot be parsed is not overwritten.
    writeFile(QDir(m_folder).filePath("hugo.toml"), "");
    const QByteArray malformed = "{\"name\": ";
    writeFile(packageJson(), malformed);
    const auto result = import();
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(result.error().startsWith("Invalid JSON format: ")) << result.error().toStdString();
    // Some detail from the parser must follow the prefix, so the user learns more than that the
    // JSON is invalid.
    EXPECT_GT(result.error().size(), QString("Invalid JSON format: ").size());
    EXPECT_EQ(readFile(packageJson()), malformed);
}

TEST_F(ProjectImportTest, MistypedFileIsReportedAndKept) {
    writeFile(QDir(m_folder).filePath("hugo.toml"), "");
    // This parses as JSON but gives a script a number. It therefore fails under the general import
    // prefix, naming the script and the type found, and not as invalid JSON.
    const QByteArray mistyped = R"({"scripts":{"build":1}})";
    writeFile(packageJson(), mistyped);
    const auto result = import();
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error(),
              "Failed to import project: Script \"build\" must be a string, not number");
    EXPECT_EQ(readFile(packageJson()), mistyped);
}

TEST_F(ProjectImportTest, UnreadableFileIsAFileSystemError) {
    // Permission bits do not stop root from reading, so the failure could not be produced there.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    writeFile(packageJson(), "{}");
    QFile::setPermissions(packageJson(), QFileDevice::WriteOwner);
    const auto result = import();
    // Read permission is given back before the assertions, because a failing ASSERT leaves the
    // test at once.
    QFile::setPermissions(packageJson(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error(), "File system error: Cannot open file");
}

TEST(DetectDefaultLaunchDirectory, FromTheDependencies) {
    // With no known dependency there is no default, which is expressed as no value and not as an
    // empty string.
    EXPECT_EQ(ProjectService::detectDefaultLaunchDirectory(Json::object()), std::nullopt);
    EXPECT_EQ(ProjectService::detectDefaultLaunchDirectory(
                  Json::parse(R"({"devDependencies":{"@11ty/eleventy":"^3"}})")),
              QString("_site"));
    // Both generators are listed here, one in each section. Hugo takes precedence, so the answer
    // is public and not _site.
    EXPECT_EQ(
        ProjectService::detectDefaultLaunchDirectory(Json::parse(
            R"({"dependencies":{"@11ty/eleventy":"^3"},"devDependencies":{"hugo-extended":"^0"}})")),
        QString("public"));
}

TEST_F(ProjectImportTest, AddSiteAppendsAfterTheExistingOne) {
    // The sites object sits between other keys, and an unrelated array follows it, to show that
    // the edit leaves its surroundings in place.
    writeFile(packageJson(), "{\n"
                             "  \"name\": \"blog\",\n"
                             "  \"vok\": {\n"
                             "    \"directory\": \"public\",\n"
                             "    \"sites\": {\n"
                             "      \"main\": {\n"
                             "        \"domain\": \"blog.example\"\n"
                             "      }\n"
                             "    },\n"
                             "    \"extra\": [1, 2]\n"
                             "  },\n"
                             "  \"scripts\": {}\n"
                             "}");
    const auto result = addSite("staging", "staging.example", "https://pub.example");
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    // The new site goes after main with its service stored as typed, scheme included. The whole
    // file is encoded again, so the array that was on one line is now spread over several.
    EXPECT_EQ(readFile(packageJson()), "{\n"
                                       "  \"name\": \"blog\",\n"
                                       "  \"vok\": {\n"
                                       "    \"directory\": \"public\",\n"
                                       "    \"sites\": {\n"
                                       "      \"main\": {\n"
                                       "        \"domain\": \"blog.example\"\n"
                                       "      },\n"
                                       "      \"staging\": {\n"
                                       "        \"domain\": \"staging.example\",\n"
                                       "        \"service\": \"https://pub.example\"\n"
                                       "      }\n"
                                       "    },\n"
                                       "    \"extra\": [\n"
                                       "      1,\n"
                                       "      2\n"
                                       "    ]\n"
                                       "  },\n"
                                       "  \"scripts\": {}\n"
                                       "}");
    const ProjectPtr project = result.value();
    ASSERT_EQ(project->sites().size(), 2);
    EXPECT_EQ(project->sites()[0]->name(), "main");
    // main names no service in the file, so the loaded site falls back to the default given to the
    // service's constructor.
    EXPECT_EQ(project->sites()[0]->service(), "default.example");
    EXPECT_EQ(project->sites()[1]->name(), "staging");
    EXPECT_EQ(project->sites()[1]->service(), "pub.example");
    EXPECT_EQ(project->directory(), QString("public"));
}

TEST_F(ProjectImportTest, AddSiteToAFileWithoutSection) {
    writeFile(packageJson(), R"({"name":"x"})");
    const auto result = addSite("main", "x.example", "pub.example");
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    // Both missing levels, vok and sites, are created at the end of the file. No directory is
    // added, since detecting one belongs to the import.
    EXPECT_EQ(readFile(packageJson()), "{\n"
                                       "  \"name\": \"x\",\n"
                                       "  \"vok\": {\n"
                                       "    \"sites\": {\n"
                                       "      \"main\": {\n"
                                       "        \"domain\": \"x.example\",\n"
                                       "        \"service\": \"pub.example\"\n"
                                       "      }\n"
                                       "    }\n"
                                       "  }\n"
                                       "}");
}

TEST_F(ProjectImportTest, AddSiteWithATakenNameChangesNothing) {
    const QByteArray original = R"({"vok":{"sites":{"main":{"domain":"a.example"}}}})";
    writeFile(packageJson(), original);
    // The domain differs and only the name is taken, which is enough to refuse. The existing entry
    // must not be overwritten or merged.
    const auto result = addSite("main", "b.example", "pub.example");
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error(), "A launch site named \"main\" already exists");
    EXPECT_EQ(readFile(packageJson()), original);
}

TEST_F(ProjectImportTest, AddSiteNeverRewritesABadFile) {
    // Two kinds of bad file are tried in turn: text cut off in the middle, then valid JSON whose
    // sites value is an array. Both must fail with the same prefix and keep their bytes.
    const QByteArray malformed = "{\"vok\": ";
    writeFile(packageJson(), malformed);
    auto result = addSite("main", "a.example", "pub.example");
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(result.error().startsWith("Failed to add site: ")) << result.error().toStdString();
    EXPECT_EQ(readFile(packageJson()), malformed);

    const QByteArray mistyped = R"({"vok":{"sites":[]}})";
    writeFile(packageJson(), mistyped);
    result = addSite("main", "a.example", "pub.example");
    ASSERT_FALSE(result.isSuccess());
    // The message gives the path to the wrong value, so the user can find it in a nested file.
    EXPECT_EQ(result.error(), "Failed to add site: \"vok\".\"sites\" must be an object, not array");
    EXPECT_EQ(readFile(packageJson()), mistyped);
}

TEST_F(ProjectImportTest, AddSiteWithoutPackageJson) {
    const auto result = addSite("main", "a.example", "pub.example");
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error(), "File system error: Cannot open file");
    // Unlike an import, adding a site does not create a missing package.json; it reports a file
    // system error and leaves the folder without one.
    EXPECT_FALSE(QFileInfo::exists(packageJson()));
}

} // namespace
} // namespace vok
