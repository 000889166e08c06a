/*
 * Feeds extreme package.json files to ProjectService through its import, reload and add-site
 * calls. The tests write the bytes into a temporary project folder, run one or more calls to
 * completion, then check the error text. Most of them also read the file back to prove that a
 * refused operation left it untouched. The last test takes the opposite side: a file exactly at
 * the nesting limit must still be accepted and rewritten.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/project_service.h"
#include "support/coro.h"
#include "support/fake_directory_picker.h"
#include "support/fault_log.h"
#include "support/test_environment.h"
#include "util/json_utils.h"

namespace vok {
namespace {

using test::readFile;
using test::run;
using test::writeFile;

// package.json files made to hurt: nested past the stack, nested to blow up when indented
// again, numbers out of range. Each is an import or reload error with the usual text, and the
// file stays as it was.
class HostilePackageJsonTest : public ::testing::Test {
protected:
    // QTemporaryDir creates only the root, so the project folder is made here. importProject takes
    // no path; the folder reaches the service through the picker.
    void SetUp() override {
        m_folder = m_root.filePath(QStringLiteral("site"));
        QDir().mkpath(m_folder);
        m_picker = std::make_shared<test::FakeDirectoryPicker>(m_folder);
        m_service =
            std::make_unique<ProjectService>(QStringLiteral("default.example"), nullptr, m_picker);
    }
    QString packageJson() const { return QDir(m_folder).filePath(QStringLiteral("package.json")); }
    // The name is empty because reloadProject and addSite are given the project for its folder
    // here.
    ProjectPtr project() const { return std::make_shared<Project>(QString(), m_folder); }

    // Removes the whole tree when destroyed. Being declared first, it outlives the service and the
    // picker.
    QTemporaryDir m_root;
    QString m_folder;
    std::shared_ptr<test::FakeDirectoryPicker> m_picker;
    std::unique_ptr<ProjectService> m_service;
};

// About 120 KB: 60,000 levels, then another member.
QByteArray stackBreaker() {
    // The brackets balance, so this is well-formed JSON and depth is the ground for refusing it.
    return QByteArray(R"({"name":"x","deep":)") + QByteArray(60000, '[') + QByteArray(60000, ']') +
           QByteArray(R"(,"scripts":{}})");
}

TEST_F(HostilePackageJsonTest, DeepNestingIsAnImportErrorNotACrash) {
    writeFile(packageJson(), stackBreaker());
    const auto result = run(m_service->importProject());
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(result.error().startsWith("Invalid JSON format: nesting deeper than 256 levels"))
        << result.error().toStdString();
    test::recordFault("injected hostile-package-json");
    // Records 0 when the file is byte for byte the same and 1 when it was changed.
    test::recordFault("files-lost", readFile(packageJson()) == stackBreaker() ? 0 : 1);
    EXPECT_EQ(readFile(packageJson()), stackBreaker());
}

TEST_F(HostilePackageJsonTest, DeepNestingIsAReloadError) {
    writeFile(packageJson(), stackBreaker());
    const auto result = run(m_service->reloadProject(project()));
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(result.error().startsWith("Invalid JSON format: nesting deeper than"))
        << result.error().toStdString();
}

TEST_F(HostilePackageJsonTest, ANumberOutOfRangeGivesTheInvalidJsonText) {
    // 1e400 is valid JSON grammar but exceeds the largest double, about 1.8e308.
    const QByteArray text = R"({"name":"x","version":1e400,"scripts":{}})";
    writeFile(packageJson(), text);
    // Both calls in the braces finish before the loop body first runs, so the two results come
    // from the same unchanged file.
    for (const auto& result :
         {run(m_service->importProject()), run(m_service->reloadProject(project()))}) {
        ASSERT_FALSE(result.isSuccess());
        EXPECT_TRUE(result.error().startsWith("Invalid JSON format: "))
            << result.error().toStdString();
        // The JSON library's own exception prefix must not reach the user.
        EXPECT_FALSE(result.error().contains("json.exception")) << result.error().toStdString();
    }
    EXPECT_EQ(readFile(packageJson()), text);
}

TEST_F(HostilePackageJsonTest, AddingASiteToADeepFileDoesNotIndentItQuadratically) {
    // 20,000 levels in 40 KB: indented two spaces a level, this was some 0.8 GB of text.
    const QByteArray text = QByteArray(R"({"name":"x","scripts":{},"deep":)") +
                            QByteArray(20000, '[') + QByteArray(20000, ']') + '}';
    writeFile(packageJson(), text);
    QElapsedTimer clock;
    clock.start();
    const auto result = run(m_service->addSite(project(), Site::make("main", "a.example", "s")));
    ASSERT_FALSE(result.isSuccess());
    // addSite reports malformed JSON as any other failure.
    EXPECT_TRUE(
        result.error().startsWith("Failed to add site: FormatException: nesting deeper than"))
        << result.error().toStdString();
    test::recordFault("injected hostile-package-json");
    test::recordFault("files-lost", readFile(packageJson()) == text ? 0 : 1);
    EXPECT_EQ(readFile(packageJson()), text);
    // Indenting 20,000 levels costs about 2 * (1 + 2 + ... + 20,000), or 400 million spaces, for
    // the opening brackets and as many again for the closing ones. Refusing the file by depth
    // avoids that work, so five seconds is ample.
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(HostilePackageJsonTest, AFileAtTheLimitIsRewrittenWithinItsIndentedSize) {
    // The outer object is the first level, so depth - 1 arrays inside it reach the limit exactly.
    // One more bracket pair would turn this into the error case.
    const int depth = kMaxJsonDepth;
    const QByteArray text = QByteArray(R"({"name":"x","scripts":{},"deep":)") +
                            QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + '}';
    writeFile(packageJson(), text);
    const auto result = run(m_service->addSite(project(), Site::make("main", "a.example", "s")));
    ASSERT_TRUE(result.isSuccess()) << result.error().toStdString();
    // Each level is one line of at most two spaces per level above it.
    EXPECT_LT(readFile(packageJson()).size(), qsizetype{2} * depth * depth + 1000);
}

} // namespace
} // namespace vok
