#pragma once

#include <QObject>

class QSocketNotifier;

namespace vok {

// Carries Unix signals into the event loop: the handler only writes the signal number to a
// pipe, and received() is emitted from the loop.
class SignalBridge : public QObject {
    Q_OBJECT
public:
    static SignalBridge& instance();
    // Installs the handler for signum; received(signum) follows each delivery.
    void subscribe(int signum);

signals:
    void received(int signum);

private:
    SignalBridge();
    void readPipe();
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace vok
