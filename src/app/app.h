#pragma once

#include <QStringList>

#include <QCoroTask>

namespace vok {

class AppContext;
class AppHost;

// The library's entry point, on the event loop once the window and its context are made: the
// window manager takes the window, the preferences are read (the remembered folder's bookmark
// restored), SIGINT and SIGTERM end the app cleanly, and the root of the user interface goes
// into host; then each of folders (given on the command line) is listed as a project, or
// selected when it is listed already. context outlives host.
QCoro::Task<void> appMain(AppHost* host, AppContext& context, QStringList folders = {});

// Lists each folder as a project in the user interface that host holds, or selects it when it
// is listed already; nothing before the interface is there.
QCoro::Task<void> openFolders(AppHost* host, QStringList folders);

// Makes SIGINT and SIGTERM call cleanup() from the event loop; once per process, however often
// it is called. The runner calls it before anything else, so a signal that arrives during
// start-up also ends the app cleanly.
void handleShutdownSignals();

// SIGINT and SIGTERM: exit at once with status 0, once the window has disposed its store (its
// tasks have been sent SIGTERM).
[[noreturn]] void cleanup();

} // namespace vok
