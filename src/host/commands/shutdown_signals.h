#pragma once

#include <csignal>
#include <functional>
#include <thread>

namespace vok::host {

// Waits for SIGINT or SIGTERM on a thread of its own (the signals are blocked in every thread
// made after this) and calls stop once one comes. SIGUSR1 ends the wait without a stop.
class ShutdownSignals {
public:
    ShutdownSignals();
    ~ShutdownSignals();
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    // Starts the wait; stop runs on the waiting thread.
    void onSignal(std::function<void()> stop);

private:
    sigset_t m_signals{};
    std::thread m_thread;
};

} // namespace vok::host
