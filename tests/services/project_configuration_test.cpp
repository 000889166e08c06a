/*
 * Tests the conversion between a package.json object and the lists a form edits: tasks from
 * "scripts", a directory and sites from "vok". read() fills three output arguments from the JSON,
 * and write() takes the JSON with the edited lists and returns the object to save. Results are
 * compared as compact text, so member order counts as much as content.
 */
#include <gtest/gtest.h>

#include "services/project_configuration.h"
#include "util/errors.h"

namespace vok {
namespace {

const QString kDefaultUrl = QStringLiteral("https://default.example");

// Goes through the project's own decoder, which keeps members in file order; the order checks
// below depend on that.
Json parse(const char* text) {
    return decodeJson(QByteArray(text));
}

std::string written(const Json& object) {
    return encodeCompactJson(object).toStdString();
}

// Gathers the three output arguments of ProjectConfiguration::read so that tests can use them as
// one result.
struct Read {
    QList<TaskEntry> tasks;
    QString directory;
    QList<LaunchTargetEntry> sites;
};

Read readAll(const char* text) {
    Read read;
    ProjectConfiguration::read(parse(text), kDefaultUrl, read.tasks, read.directory, read.sites);
    return read;
}

TEST(ProjectConfigurationTest, ReadsScriptsDirectoryAndSitesInFileOrder) {
    const Read read =
        readAll(R"({"name":"x","scripts":{"build":"eleventy","dev":"eleventy --serve"},
        "vok":{"directory":"_site","sites":{"prod":{"domain":"a.example","service":"s.example"},
        "stage":{"domain":"b.example"}}}})");
    ASSERT_EQ(read.tasks.size(), 2);
    EXPECT_EQ(read.tasks[0].name, "build");
    EXPECT_EQ(read.tasks[1].command, "eleventy --serve");
    EXPECT_EQ(read.directory, "_site");
    ASSERT_EQ(read.sites.size(), 2);
    EXPECT_EQ(read.sites[0].service, "s.example");
    // A site without a service takes the default service's address.
    EXPECT_EQ(read.sites[1].service, kDefaultUrl);
    EXPECT_EQ(read.sites[1].domain, "b.example");
    // Every entry has an id of its own.
    EXPECT_TRUE(read.tasks[0].id.startsWith("task_"));
    // Ids are compared only by prefix and for difference, since their remaining characters are not
    // fixed by the tests.
    EXPECT_NE(read.tasks[0].id, read.tasks[1].id);
    EXPECT_TRUE(read.sites[0].id.startsWith("target_"));
}

TEST(ProjectConfigurationTest, AFileWithoutScriptsOrVokReadsEmptyAndSavesEmptyScripts) {
    const Json file = parse(R"({"name":"x","version":"1.0.0"})");
    const Read read = readAll(R"({"name":"x","version":"1.0.0"})");
    EXPECT_TRUE(read.tasks.isEmpty());
    EXPECT_TRUE(read.directory.isEmpty());
    EXPECT_TRUE(read.sites.isEmpty());
    // Everything the form does not handle passes through from the file object. A "scripts" member
    // is added even when there are no tasks, whereas "vok" is not.
    EXPECT_EQ(written(ProjectConfiguration::write(file, read.tasks, read.directory, read.sites)),
              R"({"name":"x","version":"1.0.0","scripts":{}})");
}

TEST(ProjectConfigurationTest, AFailureKeepsWhatWasReadBeforeIt) {
    // Old values are filled in first to show how far a failing read got. The site "s" is a number
    // instead of an object, so the TypeError comes after scripts and directory were stored, and
    // the site list keeps its old entry. Callers must not expect all or nothing from read().
    QList<TaskEntry> tasks{TaskEntry::make("old", "old")};
    QString directory = QStringLiteral("old");
    QList<LaunchTargetEntry> sites{LaunchTargetEntry::make("old", "old", "old")};
    EXPECT_THROW(
        ProjectConfiguration::read(
            parse(R"({"scripts":{"build":"b"},"vok":{"directory":"out","sites":{"s":1}}})"),
            kDefaultUrl, tasks, directory, sites),
        TypeError);
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_EQ(tasks[0].name, "build");
    EXPECT_EQ(directory, "out");
    ASSERT_EQ(sites.size(), 1);
    EXPECT_EQ(sites[0].name, "old");

    // A command that is not text throws before the task list is replaced, so the entry from the
    // previous read is still there. The next call shows that an array in place of the scripts
    // object fails the same way.
    EXPECT_THROW(ProjectConfiguration::read(parse(R"({"scripts":{"build":2}})"), kDefaultUrl, tasks,
                                            directory, sites),
                 TypeError);
    EXPECT_EQ(tasks[0].name, "build");
    EXPECT_THROW(ProjectConfiguration::read(parse(R"({"scripts":[]})"), kDefaultUrl, tasks,
                                            directory, sites),
                 TypeError);
}

TEST(ProjectConfigurationTest, WritesEntriesByTheFormsRules) {
    // The file is the JSON to start from. Tasks are pairs of name and command, sites are name,
    // domain and service.
    struct Case {
        const char* what;
        const char* file;
        QList<std::pair<QString, QString>> tasks;
        QString directory;
        QList<std::tuple<QString, QString, QString>> sites;
        const char* expected;
    };
    // Two entries of one name collapse: build=A, dev=D, build=B gives build=B, then dev=D. For
    // sites, an empty name or domain drops the entry, but an empty service is kept, so the later
    // "prod" wins with service "". An existing vok member is rebuilt in its place, losing "other",
    // and a new one is appended after scripts.
    const QList<Case> cases = {
        {"the later of two commands of one name, at the first one's place",
         R"({"name":"x"})",
         {{"build", "A"}, {"dev", "D"}, {"build", "B"}},
         {},
         {},
         R"({"name":"x","scripts":{"build":"B","dev":"D"}})"},
        {"entries with an empty name or command are left out; names are not trimmed",
         R"({"scripts":{"old":"o"}})",
         {{"", "x"}, {"y", ""}, {" spaced ", "cmd"}},
         {},
         {},
         R"({"scripts":{" spaced ":"cmd"}})"},
        {"an existing scripts member keeps its place",
         R"({"scripts":{"a":"1"},"name":"x"})",
         {{"b", "2"}},
         {},
         {},
         R"({"scripts":{"b":"2"},"name":"x"})"},
        {"a trimmed directory and sites replace the whole vok object",
         R"({"vok":{"other":true,"sites":{"gone":{"domain":"g"}}}})",
         {},
         QStringLiteral("  public "),
         {{"prod", "a.example", "https://s.example"},
          {"", "skipped.example", "s"},
          {"no-domain", "", "s"},
          {"prod", "b.example", ""}},
         R"({"vok":{"directory":"public","sites":{"prod":{"domain":"b.example","service":""}}},"scripts":{}})"},
        {"no directory and no site removes vok",
         R"({"name":"x","vok":{"directory":"_site","sites":{"a":{"domain":"a"}}}})",
         {},
         QStringLiteral("   "),
         {},
         R"({"name":"x","scripts":{}})"},
        {"sites without a directory",
         R"({})",
         {},
         {},
         {{"s", "d.example", "https://h.example"}},
         R"({"scripts":{},"vok":{"sites":{"s":{"domain":"d.example","service":"https://h.example"}}}})"},
    };
    // make() also takes care of the ids. None appear in the expected texts, so ids are not saved.
    for (const Case& c : cases) {
        QList<TaskEntry> tasks;
        for (const auto& [name, command] : c.tasks)
            tasks.append(TaskEntry::make(name, command));
        QList<LaunchTargetEntry> sites;
        for (const auto& [name, domain, service] : c.sites)
            sites.append(LaunchTargetEntry::make(name, domain, service));
        EXPECT_EQ(written(ProjectConfiguration::write(parse(c.file), tasks, c.directory, sites)),
                  c.expected)
            << c.what;
    }
}

TEST(ProjectConfigurationTest, ASiteReadWithTheDefaultServiceIsWrittenBackWithIt) {
    // Reading and saving without an edit can change the file: the missing service is filled in on
    // reading and then written out. From then on the site holds that address itself and no longer
    // follows a different default.
    const char* text = R"({"vok":{"sites":{"prod":{"domain":"a.example"}}}})";
    const Read read = readAll(text);
    EXPECT_EQ(
        written(ProjectConfiguration::write(parse(text), read.tasks, read.directory, read.sites)),
        R"({"vok":{"sites":{"prod":{"domain":"a.example","service":"https://default.example"}}},"scripts":{}})");
}

} // namespace
} // namespace vok
