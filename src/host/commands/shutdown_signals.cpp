/*
 * The constructor blocks the signals and onSignal starts a thread that takes them with sigwait;
 * new threads inherit the mask, so this object must be made before them. The destructor wakes that
 * thread and joins it, whether or not a signal came.
 */
#include "host/commands/shutdown_signals.h"

#include <pthread.h>

namespace vok::host {

ShutdownSignals::ShutdownSignals() {
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    sigaddset(&m_signals, SIGHUP);
    sigaddset(&m_signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
}

void ShutdownSignals::onSignal(std::function<void()> finish, std::function<void()> stop,
                               std::function<void()> hangUp) {
    m_thread = std::thread(
        [this, finish = std::move(finish), stop = std::move(stop), hangUp = std::move(hangUp)] {
            for (const auto& next : {finish, stop}) {
                int signal = 0;
                // A SIGHUP stays in this loop, so it uses up neither the finish turn nor the stop
                // turn.
                while (sigwait(&m_signals, &signal) == 0 && signal == SIGHUP) {
                    if (hangUp)
                        hangUp();
                }
                if (signal == SIGUSR1)
                    return;
                next();
            }
        });
}

ShutdownSignals::~ShutdownSignals() {
    if (m_thread.joinable()) {
        // Wakes the waiting thread when the server ended by itself.
        pthread_kill(m_thread.native_handle(), SIGUSR1);
        m_thread.join();
    }
}

} // namespace vok::host
