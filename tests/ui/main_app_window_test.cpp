/*
 * Drives a real main window and checks its title, size limits, registered facilities, start-up
 * views and shutdown. The fixture gives each test a new context and window, starts the window with
 * that context, shows it and waits for the host's root before the test body runs. The tests then
 * reach the pages and the project store through that root, polling the event loop because loading
 * and closing finish later. The fixture owns the context, which must live longer than the window.
 */
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "context/window_context.h"
#include "main_app_window.h"
#include "services/preferences_service.h"
#include "store/project_provider.h"
#include "ui/shell/app_host.h"
#include "ui/shell/main_app.h"

namespace vok {
namespace {

class MainAppWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window = new MainAppWindow;
        m_context = makeWindowContext(m_window);
        m_window->start(*m_context);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
        // app() casts the root without a null check, so no test body may run before the root
        // exists.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->host()->root() != nullptr; }, 5000));
    }
    void TearDown() override { delete m_window.data(); }
    MainApp* app() { return static_cast<MainApp*>(m_window->host()->root()); }

    // Outlives the window, as in the app.
    std::unique_ptr<AppContext> m_context;
    // Turns null when the window is destroyed by its own close; TearDown then deletes a null
    // pointer, which does nothing.
    QPointer<MainAppWindow> m_window;
};

TEST_F(MainAppWindowTest, TitleFrameAndMinimumSize) {
    EXPECT_EQ(m_window->windowTitle(), "Vantre Vok 0.0.4");
    EXPECT_EQ(m_window->minimumSize(), QSize(908, 620));
    EXPECT_EQ(m_window->geometry().size(), MainAppWindow::initialFrame().size());
    m_window->resize(400, 300);
    EXPECT_EQ(m_window->size(), QSize(908, 620));
}

TEST_F(MainAppWindowTest, RegistersTheSevenFacilitiesInOrder) {
    EXPECT_EQ(m_context->platform().registrationOrder(),
              QStringList({"directory picker", "folder bookmarks", "standard directories",
                           "screen information", "key-value preferences", "URL opener",
                           "window manager"}));
}

TEST_F(MainAppWindowTest, ShowsTheLoadingViewThenTheSplitView) {
    auto* pages = app()->findChild<QStackedWidget*>();
    ASSERT_TRUE(pages);
    auto* loading = app()->findChild<QLabel*>("loadingText");
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->text(), "Loading projects...");
    // The home screen makes the store when it is first shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app()->hasStore(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app()->store().loading(); }, 5000));
    EXPECT_EQ(pages->currentWidget()->objectName(), "splitView");
}

TEST_F(MainAppWindowTest, CloseDisposesTheStoreThenDestroysTheWindow) {
    ProjectProvider* store = &app()->store();
    // The wait below tests this guard first, so the raw pointer is not read once the store is
    // gone.
    QPointer<ProjectProvider> storeGuard(store);
    m_window->close();
    // The close request is intercepted: the store is disposed before the window goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !storeGuard || store->isDisposed(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window.isNull(); }, 5000));
    for (const QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->isVisible()) << "no window is left open";
}

} // namespace
} // namespace vok
