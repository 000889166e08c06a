#pragma once

#include <csignal>
#include <functional>
#include <thread>

namespace vok::host {

// Waits for SIGINT or SIGTERM on a thread of its own (the signals are blocked in every thread
// made after this): the first one calls finish, a second one stop. SIGHUP calls hangUp, each
// time it comes (the service's logs are opened again after logrotate renamed them). SIGUSR1 ends
// the wait.
class ShutdownSignals {
public:
    ShutdownSignals();
    ~ShutdownSignals();
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    // Starts the wait; finish, stop and hangUp run on the waiting thread.
    void onSignal(std::function<void()> finish, std::function<void()> stop,
                  std::function<void()> hangUp = {});

private:
    sigset_t m_signals{};
    std::thread m_thread;
};

} // namespace vok::host
