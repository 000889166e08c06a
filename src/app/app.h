#pragma once

#include <QCoroTask>

namespace vok {

class AppHost;

// The library's entry point: the start-up sequence, then the root of the user interface in
// host. Runs on the event loop once the runner has registered the platform facilities.
QCoro::Task<void> appMain(AppHost* host);

// Makes SIGINT and SIGTERM call cleanup() from the event loop; once per process, however often
// it is called. The runner calls it before anything else, so a signal that arrives during
// start-up also ends the app cleanly.
void handleShutdownSignals();

// SIGINT and SIGTERM: exit at once with status 0, once the window has disposed its store (its
// tasks have been sent SIGTERM).
[[noreturn]] void cleanup();

} // namespace vok
