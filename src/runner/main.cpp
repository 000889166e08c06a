#include <QApplication>
#include <QFileInfo>

#include "app.h"
#include "app_info.h"
#include "context/window_context.h"
#include "main_app_window.h"
#include "platform/single_instance.h"
#include "net/extra_certificate_authorities.h"
#include "net/system_network.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    vok::AppContext::nameApplication();
    QApplication::setApplicationDisplayName(QString::fromUtf8(vok::kAppTitle));
    QApplication::setQuitOnLastWindowClosed(true);
    QGuiApplication::setDesktopFileName(QString::fromUtf8(vok::kBundleIdentifier));
    vok::handleShutdownSignals();

    // Folders given on the command line ("vantre-vok ~/sites/blog") are listed as projects.
    QStringList folders;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        if (!argument.startsWith(u'-'))
            folders.append(QFileInfo(argument).absoluteFilePath());
    }

    // One window per user: a second start shows the running one, hands its folders over, and
    // ends.
    vok::SingleInstance instance(QString::fromUtf8(vok::kBundleIdentifier));
    instance.setFoldersToHandOver(folders);
    switch (instance.start()) {
    case vok::SingleInstance::Role::primary:
        break;
    case vok::SingleInstance::Role::handedOver:
        return 0;
    case vok::SingleInstance::Role::unanswered:
        qCritical("Vantre Vok is already running (process %lld) but does not answer. End that "
                  "process and start the app again.",
                  instance.holderProcessId());
        return 1;
    }

    vok::useSystemNetworkConfiguration();
    // A private authority's certificates (a staging service, vok-host's own), as vok trusts
    // them.
    if (const std::optional<QString> problem = vok::trustExtraCertificateAuthorities())
        qWarning("%s", qUtf8Printable(*problem));

    // On the heap: closing the window deletes it (the library asks for that once it has shut
    // down). The window is hidden by then, so Qt's quit-on-last-window-closed does not fire:
    // its end ends the event loop.
    auto* window = new vok::MainAppWindow;
    QObject::connect(window, &QObject::destroyed, &app, &QCoreApplication::quit);
    // What the app is made of: the desktop's facilities, the window manager on this window. It
    // outlives the window, which goes first when the app is quit.
    const std::unique_ptr<vok::AppContext> context = vok::makeWindowContext(window);
    const auto windowManager = context->platform().windowManager();
    QObject::connect(&instance, &vok::SingleInstance::activationRequested, window,
                     [windowManager, window](const QStringList& handedOver) {
                         qInfo("Another start of the app: bringing its window to the front");
                         windowManager->bringToFront();
                         window->openFolders(handedOver);
                     });
    window->start(*context, folders);
    window->show();
    return QApplication::exec();
}
