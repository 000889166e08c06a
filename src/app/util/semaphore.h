#pragma once

#include <deque>
#include <memory>

#include <QCoroTask>

namespace vok {

// Limits how many coroutines of the event loop hold a permit at once. Waiters are served first
// in, first out. Only used from one thread, so it needs no lock.
class Semaphore {
public:
    explicit Semaphore(int permits);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Completes with true once the caller holds a permit: at once when one is free, otherwise
    // when an earlier holder releases one to it. Completes with false when the semaphore is
    // closed before a permit came.
    QCoro::Task<bool> acquire();
    // Hands the permit to the first waiter, or frees it when nobody waits.
    void release();
    // Wakes every waiter with false; later acquires fail at once.
    void close();

    int permitsInUse() const { return m_inUse; }
    int waiting() const { return static_cast<int>(m_waiters.size()); }

private:
    class Waiter;

    int m_permits;
    int m_inUse = 0;
    bool m_closed = false;
    std::deque<std::shared_ptr<Waiter>> m_waiters;
};

} // namespace vok
