#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "store/project_provider_fixture.h"
#include "support/fake_directory_picker.h"
#include "support/recording_url_opener.h"
#include "support/wait.h"
#include "ui/controls/list_row.h"
#include "ui/shell/home_screen.h"
#include "ui/projects/left_pane.h"
#include "ui/shell/main_app.h"
#include "ui/projects/project_tile.h"
#include "ui/shell/right_pane.h"
#include "ui/controls/snack_bar.h"
#include "ui/theme/theme.h"

namespace vok::test {

// Stands in for Bun in the window's tests: "run <script>" does what the script's name says.
inline const QByteArray kWindowFakeBun = R"SH(#!/bin/sh
here="$(dirname "$0")"
echo "$*" >> "$here/calls.log"
esc=$(printf '\033')
case "$2" in
colors*)
  echo "${esc}[1m\$ site-gen${esc}[0m"
  echo "${esc}[36m[site]${esc}[0m wrote ${esc}[33mindex.html${esc}[0m"
  echo "docs at https://docs.example/guide and http://localhost:8080/"
  exit 0 ;;
palette*)
  for code in 30 31 32 33 34 35 36 37 90 91 92 93 94 95 96 97; do
    echo "${esc}[${code}mcolour ${code} on the terminal${esc}[0m"
  done
  exit 0 ;;
ok*) exit 0 ;;
exit2*) echo "failing"; exit 2 ;;
quiet*) exec sleep 30 ;;
serve*) echo "serving"; exec sleep 30 ;;
drip*)
  i=0; while [ $i -lt 300 ]; do i=$((i+1)); echo "line $i"; done
  while [ ! -f "$here/release" ]; do sleep 0.05; done
  echo "after release"; exec sleep 30 ;;
flood*) seq 1 12000 | sed 's/^/line /'; exit 0 ;;
stubborn*) trap '' TERM; echo "ignoring SIGTERM"; exec sleep 30 ;;
perline*) for i in 1 2 3; do echo "line $i"; sleep 0.02; done; exit 0 ;;
blank*) printf 'top\n\n\nbottom\n'; exit 0 ;;
split*)
  printf 'hal'
  while [ ! -f "$here/release" ]; do sleep 0.05; done
  printf 'f a line\n'; sleep 0.1; printf '%s[3' "$esc"; sleep 0.1; printf '1mred%s[0m\n' "$esc"
  exit 0 ;;
build*) exit 0 ;;
esac
echo "unknown $2"; exit 9
)SH";

// Lets what a store left running in the background (saving the project list) end, so that it
// never reaches preferences that a test is about to destroy.
inline void finishBackgroundWork() {
    for (int round = 0; round < 10; ++round) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A left click in the middle of widget.
inline void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Sends a mouse event to widget at pos (its coordinates) the way the window system would.
inline void sendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
    static quint64 timestamp = 1000000;
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), Qt::LeftButton,
                      buttons, Qt::NoModifier);
    event.setTimestamp(timestamp += 20);
    QApplication::sendEvent(widget, &event);
}

// The real window content (MainApp and its home screen) on the real store of the store tests:
// preferences on a temporary folder, the task runner with a stand-in Bun, and launches with
// short time limits. The folder picker and the URL opener are fakes in the window's context.
class WindowFixture : public ProjectProviderFixture {
protected:
    void SetUp() override {
        ProjectProviderFixture::SetUp();
        writeFile(m_bun, kWindowFakeBun);
        PlatformRegistry platform;
        platform.registerDirectoryPicker(m_picker);
        platform.registerUrlOpener(m_opener);
        m_context = std::make_unique<AppContext>(std::move(platform));
        m_directoryPicker = m_picker;
        Theme::instance().setDark(false);
    }

    void TearDown() override {
        delete m_app.data();
        finishBackgroundWork();
        // Rows and tiles that went with deleteLater.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ProjectProviderFixture::TearDown();
    }

    // Shows the window on a store that lists the saved folders, once they are loaded.
    MainApp* openWindow(const QStringList& saved = {}, QSize size = QSize(1200, 800)) {
        save(saved);
        m_app = new MainApp(*m_context, nullptr, [this](QObject* parent) {
            ProjectProvider* store = makeStore().release();
            store->setParent(parent);
            return store;
        });
        m_app->resize(size);
        m_app->show();
        m_app->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_app));
        EXPECT_TRUE(
            waitUntil([this] { return m_app->hasStore() && !m_app->store().loading(); }, 10000));
        // Rows made while the window is shown appear at the next turn of the event loop.
        QCoreApplication::processEvents();
        return m_app;
    }

    ProjectProvider& store() { return m_app->store(); }
    // Waits until the form of that type is shown and done loading.
    template <typename Form> Form* shownForm() {
        Form* found = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            found = m_app->findChild<Form*>();
            if constexpr (requires { found->isLoading(); })
                return found && found->isVisible() && !found->isLoading();
            else
                return found && found->isVisible();
        }));
        QCoreApplication::processEvents();
        return found;
    }
    HomeScreen* home() const { return m_app->findChild<HomeScreen*>(); }
    LeftPane* leftPane() const { return home()->leftPane(); }
    RightPane* rightPane() const { return home()->rightPane(); }

    // The row of a listed project with that object name ("taskRow:build", "siteRow:blog").
    ListRow* row(const QString& projectPath, const QString& name) const {
        ProjectTile* tile = leftPane()->tile(projectPath);
        return tile ? tile->findChild<ListRow*>(name) : nullptr;
    }

    QString snackMessage() const {
        SnackBar* bar = SnackBar::of(m_app);
        return bar ? bar->currentMessage() : QString();
    }

    static QStringList paths(const ProjectProvider& store) {
        QStringList result;
        for (const ProjectPtr& project : store.projects())
            result.append(project->path());
        return result;
    }

    std::shared_ptr<FakeDirectoryPicker> m_picker = std::make_shared<FakeDirectoryPicker>();
    std::shared_ptr<RecordingUrlOpener> m_opener = std::make_shared<RecordingUrlOpener>();
    // The window's facilities: the picker and the opener above.
    std::unique_ptr<AppContext> m_context;
    QPointer<MainApp> m_app;
};

// How close two colours are: the largest difference of their channels.
inline int colorDistance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

// The colour a widget shows at a point, as it draws itself.
inline QColor pixelOf(QWidget* widget, QPoint point) {
    return widget->grab().toImage().pixelColor(point);
}

// How many pixels of an area (all of image when empty) are within tolerance of color.
inline int pixelsNear(const QImage& image, const QColor& color, int tolerance = 12,
                      QRect area = QRect()) {
    if (area.isNull())
        area = image.rect();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += colorDistance(image.pixelColor(x, y), color) <= tolerance;
    return count;
}

} // namespace vok::test
