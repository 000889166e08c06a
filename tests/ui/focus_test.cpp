// Where the keyboard goes when something the user was in goes away: a form that closes, a
// project removed through its dialog. It goes back to what the user came from, or to a view
// that does nothing on Space, never to the next control in the tab chain (a task row, whose
// Space would start the task).

#include <QApplication>
#include <QMenu>

#include "ui/controls/confirm_dialog.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/list_row.h"
#include "ui/controls/material_button.h"
#include "ui/forms/settings_form.h"
#include "ui/shell/right_pane.h"
#include "window_fixture.h"

namespace vok {
namespace {

using test::click;
using test::run;
using test::waitUntil;

class FocusTest : public test::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        m_alpha = project(QStringLiteral("alpha"),
                          R"({"name":"alpha","scripts":{"build":"b","serve":"s"}})");
        m_beta = project(QStringLiteral("beta"), R"({"name":"beta","scripts":{"ok":"ok"}})");
        openWindow({m_alpha, m_beta});
    }

    // The focused widget is not a control whose Space starts or stops something.
    static void expectNothingStartsOnSpace() {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        for (QWidget* w = focused; w; w = w->parentWidget()) {
            const auto* row = qobject_cast<ListRow*>(w);
            EXPECT_FALSE(row && row->objectName().startsWith(QStringLiteral("taskRow:")))
                << "focus on " << row->objectName().toStdString();
        }
        EXPECT_NE(focused->objectName(), QStringLiteral("toggle"));
    }

    QString m_alpha;
    QString m_beta;
};

TEST_F(FocusTest, ClosingAFormGivesTheKeyboardBackToTheRowItWasOpenedFrom) {
    ListRow* serve = row(m_alpha, QStringLiteral("taskRow:serve"));
    serve->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(serve->hasFocus());
    store().showSettings();
    SettingsForm* settings = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        settings = m_app->findChild<SettingsForm*>();
        return settings && settings->isVisible() && !settings->isLoading();
    }));
    QWidget* cancel = settings->findChild<QWidget*>(QStringLiteral("cancelButton"));
    cancel->setFocus(Qt::TabFocusReason);
    QTest::keyClick(cancel, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !store().settingsShown(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), serve);
}

TEST_F(FocusTest, ClosingAFormWhoseOriginWentLeavesTheKeyboardOnTheRightPane) {
    row(m_beta, QStringLiteral("taskRow:ok"))->setFocus(Qt::TabFocusReason);
    store().showSettings();
    SettingsForm* settings = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        settings = m_app->findChild<SettingsForm*>();
        return settings && settings->isVisible() && !settings->isLoading();
    }));
    settings->findChild<QWidget*>(QStringLiteral("cancelButton"))->setFocus(Qt::TabFocusReason);
    run(store().removeProject(store().findProject(m_beta)));
    ASSERT_TRUE(waitUntil([&] { return leftPane()->tile(m_beta) == nullptr; }));
    click(settings->findChild<QWidget*>(QStringLiteral("cancelButton")));
    ASSERT_TRUE(waitUntil([&] { return !store().settingsShown(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), rightPane());
    expectNothingStartsOnSpace();
}

TEST_F(FocusTest, RemovingAProjectThroughItsDialogLeavesNoRowFocused) {
    auto* menuButton = leftPane()->tile(m_alpha)->findChild<IconButton*>("projectMenu");
    menuButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(menuButton, Qt::Key_Space);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu && menu->isVisible();
    }));
    for (QAction* action : menu->actions())
        if (action->data() == QStringLiteral("remove"))
            menu->setActiveAction(action);
    QTest::keyClick(menu, Qt::Key_Return);
    ConfirmDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = m_app->window()->findChild<ConfirmDialog*>(QStringLiteral("removeProjectDialog"));
        return dialog && dialog->isVisible();
    }));
    dialog->confirmButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dialog->confirmButton(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return leftPane()->tile(m_alpha) == nullptr; }));
    QCoreApplication::processEvents();
    // The window manager gives the window back its keyboard once the dialog has gone.
    m_app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_app));
    expectNothingStartsOnSpace();
}

} // namespace
} // namespace vok
