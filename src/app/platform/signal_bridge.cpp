/*
 * Passes Unix signals to Qt code through a pipe. The constructor opens the pipe before subscribe
 * can install a handler, so the handler has a descriptor to write to. A socket notifier then wakes
 * the event loop to read the bytes.
 */
#include "platform/signal_bridge.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QSocketNotifier>

namespace vok {

namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int signum) {
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signum);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalBridge& SignalBridge::instance() {
    // Never deleted, so a signal that arrives during exit still finds the pipe open.
    static SignalBridge* bridge = new SignalBridge;
    return *bridge;
}

SignalBridge::SignalBridge() {
    // Non-blocking, so the handler can't hang on a full pipe and readPipe stops once it is empty.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("Cannot create the signal pipe");
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalBridge::readPipe);
}

void SignalBridge::subscribe(int signum) {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signum, &action, nullptr);
}

void SignalBridge::readPipe() {
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        emit received(byte);
}

} // namespace vok
