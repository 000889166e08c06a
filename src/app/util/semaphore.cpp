#include "util/semaphore.h"

#include <QObject>

#include <QCoroSignal>

namespace vok {

class Semaphore::Waiter : public QObject {
    Q_OBJECT
public:
    bool woken = false;
    bool granted = false;

    void wake(bool permit) {
        woken = true;
        granted = permit;
        emit done();
    }

signals:
    void done();
};

Semaphore::Semaphore(int permits) : m_permits(permits) {}

Semaphore::~Semaphore() {
    close();
}

QCoro::Task<bool> Semaphore::acquire() {
    if (m_closed)
        co_return false;
    if (m_inUse < m_permits) {
        ++m_inUse;
        co_return true;
    }
    // The waiter is shared with the queue, so that it outlives the semaphore if need be.
    auto waiter = std::make_shared<Waiter>();
    m_waiters.push_back(waiter);
    if (!waiter->woken) {
        auto woken = qCoro(waiter.get(), &Waiter::done);
        co_await woken;
    }
    co_return waiter->granted;
}

void Semaphore::release() {
    if (!m_waiters.empty()) {
        // The permit passes on without being freed, so no newcomer can overtake the queue.
        const std::shared_ptr<Waiter> next = m_waiters.front();
        m_waiters.pop_front();
        next->wake(true);
        return;
    }
    if (m_inUse > 0)
        --m_inUse;
}

void Semaphore::close() {
    m_closed = true;
    std::deque<std::shared_ptr<Waiter>> waiters;
    waiters.swap(m_waiters);
    for (const std::shared_ptr<Waiter>& waiter : waiters)
        waiter->wake(false);
}

} // namespace vok

#include "semaphore.moc"
