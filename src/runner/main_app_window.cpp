#include "main_app_window.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include "app.h"
#include "app_info.h"
#include "ui/shell/app_host.h"

namespace vok {

QRect MainAppWindow::initialFrame() {
    QRect frame(0, 0, 1200, 800);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        frame.moveCenter(screen->availableGeometry().center());
    return frame;
}

MainAppWindow::MainAppWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QString::fromUtf8(kAppTitle));
    setGeometry(initialFrame());

    auto* fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    auto* quit = fileMenu->addAction(QStringLiteral("&Quit"));
    quit->setShortcut(QKeySequence::Quit);
    // Quitting is a close request like the title bar's, so the library can shut down first.
    connect(quit, &QAction::triggered, this, &QWidget::close);

    m_host = new AppHost(this);
    const QRect frame = geometry();
    setCentralWidget(m_host);
    setGeometry(frame);
    setMinimumSize(kMinimumWindowWidth, kMinimumWindowHeight);
}

void MainAppWindow::start(AppContext& context, QStringList folders) {
    // From the event loop, once the window is shown and the facilities are in place.
    QTimer::singleShot(0, m_host,
                       [host = m_host, &context, folders] { appMain(host, context, folders); });
}

void MainAppWindow::openFolders(const QStringList& folders) {
    if (!folders.isEmpty())
        vok::openFolders(m_host, folders);
}

} // namespace vok
