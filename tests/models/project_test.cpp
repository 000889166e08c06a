/*
 * Covers the project model from parsing to saving: a package.json text becomes a project with its
 * tasks and sites, and the saved entry keeps only name and path. Tasks and launch steps are also
 * checked as values whose copies leave the original as it was. The parsing tests go through one
 * helper, which supplies the folder and the default host.
 */
#include <gtest/gtest.h>

#include "models/launch_step.h"
#include "models/project.h"
#include "models/project_type.h"
#include "util/errors.h"
#include "models/task_utils.h"

namespace vok {
namespace {

const QString kDefaultHost = QStringLiteral("default.example");

// The folder is not part of the JSON, so it is passed separately and becomes the project's path.
ProjectPtr fromText(const char* text, const QString& folder = QStringLiteral("/work/site")) {
    return Project::fromPackageJson(folder, decodeJson(text), kDefaultHost);
}

QStringList taskNames(const Project& project) {
    QStringList names;
    for (const auto& task : project.tasks())
        names.append(task->name());
    return names;
}

TEST(ProjectFromPackageJson, EmptyObject) {
    const auto project = fromText("{}");
    EXPECT_EQ(project->name(), "Unnamed Project");
    EXPECT_TRUE(project->tasks().isEmpty());
    EXPECT_TRUE(project->sites().isEmpty());
    EXPECT_FALSE(project->directory().has_value());
    EXPECT_EQ(project->path(), "/work/site");
}

// An install task comes first when there are dependencies of either kind; an empty object counts
// as none. Scripts follow in file order, "dev" before "build", so the decoder must not sort keys.
// A null section is treated as absent.
TEST(ProjectFromPackageJson, TasksFollowDependenciesAndScriptOrder) {
    struct Case {
        const char* json;
        QStringList expected;
    } cases[] = {
        {R"({"dependencies":{},"scripts":{"dev":"x"}})", {"dev"}},
        {R"({"devDependencies":{"a":"1"},"scripts":{"dev":"vite","build":"vite build"}})",
         {"install", "dev", "build"}},
        {R"({"dependencies":{"a":"1"},"scripts":{"install":"echo"}})", {"install", "install"}},
        {R"({"name":null,"scripts":null,"dependencies":null})", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(taskNames(*fromText(c.json)), c.expected) << c.json;

    const auto project = fromText(R"({"dependencies":{"a":"1"},"scripts":{"install":"echo hi"}})");
    // A script that is itself named "install" does not replace the built-in task: both are listed
    // under one name, told apart by type and command.
    EXPECT_EQ(project->tasks()[0]->type(), TaskType::install);
    EXPECT_EQ(project->tasks()[0]->command(), "bun install");
    EXPECT_EQ(project->tasks()[1]->type(), TaskType::script);
    EXPECT_EQ(project->tasks()[1]->command(), "echo hi");
    EXPECT_EQ(project->tasks()[1]->status(), TaskStatus::idle);
    EXPECT_FALSE(project->tasks()[1]->lastExitCode().has_value());
}

TEST(ProjectFromPackageJson, SitesAndDirectory) {
    // Sites also keep the order of the file; sorted by name, "bare" would come first.
    const auto project = fromText(R"({"name":"Blog","vok":{"directory":"dist","sites":{
        "prod":{"domain":"blog.example","service":"https://host.example/"},
        "caps":{"service":"HTTPS://host.example"},
        "plain":{"service":"http://host.example"},
        "bare":{}}}})");
    EXPECT_EQ(project->name(), "Blog");
    EXPECT_EQ(project->directory(), QStringLiteral("dist"));
    ASSERT_EQ(project->sites().size(), 4);
    EXPECT_EQ(project->sites()[0]->name(), "prod");
    EXPECT_EQ(project->sites()[0]->domain(), "blog.example");
    // Only the scheme is cut off; the trailing slash stays.
    EXPECT_EQ(project->sites()[0]->service(), "host.example/");
    // The prefix match is case-sensitive, so an upper-case scheme is left in place.
    EXPECT_EQ(project->sites()[1]->service(), "HTTPS://host.example");
    EXPECT_EQ(project->sites()[2]->service(), "host.example");
    // A site without a service falls back to the default host, while a missing domain is just
    // empty.
    EXPECT_EQ(project->sites()[3]->service(), kDefaultHost);
    EXPECT_EQ(project->sites()[3]->domain(), "");
    EXPECT_EQ(project->sites()[3]->status(), TaskStatus::idle);
}

TEST(ProjectFromPackageJson, WrongTypesFail) {
    const char* cases[] = {
        R"({"name":1})",
        R"({"scripts":[]})",
        R"({"scripts":{"build":1}})",
        R"({"dependencies":"x"})",
        R"({"devDependencies":[]})",
        R"({"vok":"x"})",
        R"({"vok":{"directory":false}})",
        R"({"vok":{"sites":[]}})",
        R"({"vok":{"sites":{"a":"x"}}})",
        R"({"vok":{"sites":{"a":{"domain":1}}}})",
        R"({"vok":{"sites":{"a":{"service":{}}}}})",
    };
    // Unlike null, a value of the wrong type fails the whole project, however deep it sits, and is
    // not skipped.
    for (const char* json : cases)
        EXPECT_THROW(fromText(json), TypeError) << json;
}

TEST(ProjectFromPackageJson, FolderPathIsNormalised) {
    EXPECT_EQ(fromText("{}", "/work/site/")->path(), "/work/site");
    // The root is the exception: dropping its slash would leave an empty path.
    EXPECT_EQ(fromText("{}", "/")->path(), "/");
}

TEST(ProjectJson, SavedEntryRoundTrip) {
    const auto project = fromText(R"({"name":"Blog","scripts":{"a":"b"}})", "/w/blog/");
    // Tasks are left out of the saved entry, so a project read back from it has none until its
    // package.json is parsed again.
    EXPECT_EQ(encodeCompactJson(project->toJson()),
              QByteArray(R"({"name":"Blog","path":"/w/blog"})"));
    const auto back = Project::fromJson(project->toJson());
    EXPECT_EQ(back->name(), "Blog");
    EXPECT_EQ(back->path(), "/w/blog");
    EXPECT_TRUE(back->tasks().isEmpty());

    // A missing path, a path that is not a string, and an array in place of the object are all
    // refused.
    for (const char* bad : {R"({"name":"x"})", R"({"name":"x","path":1})", R"([])"})
        EXPECT_THROW(Project::fromJson(Json::parse(bad)), TypeError) << bad;
}

TEST(TaskKey, UsesNormalisedPathAndName) {
    const Project project(QStringLiteral("p"), QStringLiteral("/work/site/"));
    const Task task(QStringLiteral("build"), QStringLiteral("x"), TaskType::script);
    // The slash at the end is dropped first, so both spellings of a folder give the same key.
    EXPECT_EQ(getTaskKey(project, task), "/work/site:build");
}

TEST(TaskCopyWith, KeepsFieldsThatAreNotGiven) {
    const auto task = Task::make(QStringLiteral("build"), QStringLiteral("x"), TaskType::script);
    const auto done = task->copyWith(TaskStatus::failed, QStringLiteral("out"), 2);
    const auto again = done->copyWith(TaskStatus::running);
    // The exit code and output of the last run survive the change to running, since neither was
    // passed.
    EXPECT_EQ(again->lastExitCode(), 2);
    EXPECT_EQ(again->output(), "out");
    EXPECT_EQ(again->status(), TaskStatus::running);
    EXPECT_EQ(task->status(), TaskStatus::idle);
}

TEST(ProjectType, LabelsAndDescriptions) {
    EXPECT_EQ(projectTypeLabel(ProjectType::defaultType), "Plain files");
    EXPECT_EQ(projectTypeLabel(ProjectType::eleventy), "11ty");
    EXPECT_EQ(projectTypeLabel(ProjectType::hugo), "Hugo");
    EXPECT_EQ(projectTypeDescription(ProjectType::defaultType),
              "Write HTML directly (no build process)");
    EXPECT_EQ(projectTypeDescription(ProjectType::eleventy), "Eleventy static site generator");
    EXPECT_EQ(projectTypeDescription(ProjectType::hugo), "Hugo static site generator");
}

TEST(LaunchStep, TitleWithDuration) {
    // One fixed start time makes the duration exact, whatever the clock does during the test.
    const QDateTime start = QDateTime::currentDateTime();
    const LaunchStep running(LaunchStepStatus::running, QStringLiteral("Uploading"), {}, {}, start);
    // Without an end time there is no duration to show.
    EXPECT_EQ(running.titleWithDuration(), "Uploading");
    const auto done = running.copyWith(LaunchStepStatus::completed, {}, {}, start.addMSecs(2449));
    // 2449 ms is 2.449 s, shown with one decimal as 2.4.
    EXPECT_EQ(done->titleWithDuration(), "Uploading (2.4s)");
    // Each addLog returns a step that holds the earlier lines plus the new one, which is why the
    // calls can be chained.
    EXPECT_EQ(done->addLog("a")->addLog("b")->logs(), QStringList({"a", "b"}));
}

} // namespace
} // namespace vok
