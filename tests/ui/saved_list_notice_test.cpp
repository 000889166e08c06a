// A saved project list that cannot be read: the window starts empty, says once that the old
// list was kept, and adding a project does not destroy the kept copy.

#include <QSettings>

#include "window_fixture.h"

namespace vok {
namespace {

using test::run;
using test::waitUntil;

class SavedListNotice : public test::WindowFixture {
protected:
    // As openWindow, on whatever "projects" holds.
    void openOnSavedText() {
        m_app = new MainApp(*m_context, nullptr, [this](QObject* parent) {
            ProjectProvider* store = makeStore().release();
            store->setParent(parent);
            return store;
        });
        m_app->resize(1200, 800);
        m_app->show();
        m_app->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_app));
        ASSERT_TRUE(
            waitUntil([this] { return m_app->hasStore() && !m_app->store().loading(); }, 10000));
    }
    QStringList keptKeys() const {
        QStringList kept;
        for (const QString& key :
             QSettings(m_dir.filePath("prefs.ini"), QSettings::IniFormat).allKeys())
            if (key.startsWith(PreferencesService::kUnreadableProjectsKeyPrefix))
                kept.append(key);
        return kept;
    }
};

TEST_F(SavedListNotice, OneSnackBarAndTheOldValueStaysAfterAnAdd) {
    const QString damaged = QStringLiteral(R"([{"name":"blog","path":"/srv/blog"},{"name":)");
    m_prefs->setString("projects", damaged);
    openOnSavedText();

    ASSERT_TRUE(waitUntil([&] { return snackMessage().contains("could not be read"); }));
    const QStringList kept = keptKeys();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(snackMessage().contains(kept[0])) << snackMessage().toStdString();
    EXPECT_EQ(SnackBar::of(m_app)->currentKind(), SnackBar::Kind::error);
    EXPECT_TRUE(store().projects().isEmpty());

    const QString folder = project("site", R"({"name":"site","scripts":{"build":"x"}})");
    ProjectPtr added =
        run(store().projectService().reloadProject(std::make_shared<Project>(QString(), folder)))
            .value();
    run(store().addProject(added));
    ASSERT_TRUE(waitUntil([&] { return savedPaths() == QStringList{folder}; }));

    EXPECT_EQ(m_prefs->getString(kept[0]), damaged);
    EXPECT_EQ(keptKeys(), kept);
    // The notice is not posted again by the changes that followed.
    EXPECT_EQ(SnackBar::of(m_app)->waitingCount(), 0);
}

TEST_F(SavedListNotice, AReadableListShowsNoNotice) {
    openWindow();
    test::spin(50);
    EXPECT_EQ(SnackBar::of(m_app), nullptr);
    EXPECT_TRUE(keptKeys().isEmpty());
}

} // namespace
} // namespace vok
