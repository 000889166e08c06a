/*
 * Brings the window app up in one coroutine and ends the process on SIGINT or SIGTERM. Preferences
 * are read before MainApp is made, and folders are opened last, through the store of the root that
 * the host then holds. The host and its root are watched through QPointer, because either may be
 * destroyed while a coroutine is suspended.
 */
#include "app.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <QPointer>

#include "context/app_context.h"
#include "platform/signal_bridge.h"
#include "store/project_provider.h"
#include "ui/shell/app_host.h"
#include "ui/shell/main_app.h"

namespace vok {

QCoro::Task<void> appMain(AppHost* host, AppContext& context, QStringList folders) {
    QPointer<AppHost> guard(host);
    if (const auto windowManager = context.platform().windowManager()) {
        windowManager->initialize();
        windowManager->setPreventClose(true);
    }
    co_await context.preferences().initialize();
    handleShutdownSignals();
    if (!guard)
        co_return;
    guard->setRoot(new MainApp(context));
    co_await openFolders(guard, std::move(folders));
}

QCoro::Task<void> openFolders(AppHost* host, QStringList folders) {
    // The cast gives null when the host holds no MainApp, and then no folder is opened.
    QPointer<MainApp> root = host ? qobject_cast<MainApp*>(host->root()) : nullptr;
    for (const QString& folder : folders) {
        if (!root)
            co_return;
        co_await root->store().openFolder(folder);
    }
}

void handleShutdownSignals() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    auto& bridge = SignalBridge::instance();
    bridge.subscribe(SIGINT);
    bridge.subscribe(SIGTERM);
    // Queued, so that the window's own handler, which ends what its store runs, comes first.
    QObject::connect(
        &bridge, &SignalBridge::received, &bridge,
        [](int signum) {
            if (signum == SIGINT || signum == SIGTERM)
                cleanup();
        },
        Qt::QueuedConnection);
}

void cleanup() {
    // _exit() runs no destructors and flushes no stdio buffers, so buffered output has to be
    // written out first.
    std::fflush(nullptr);
    ::_exit(0);
}

} // namespace vok
