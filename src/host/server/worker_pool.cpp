#include "host/server/worker_pool.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace vok::host {

namespace {

// Below the event loops: a thread that unpacks a large body yields to one that answers a page.
void lowerPriority() {
#ifdef __linux__
    // On Linux a thread has a nice value of its own.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
#endif
}

} // namespace

WorkerPool::WorkerPool(int threads) : m_busy(boost::asio::make_work_guard(m_context)) {
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] {
            lowerPriority();
            m_context.run();
        });
}

WorkerPool::~WorkerPool() {
    m_busy.reset();
    m_context.stop();
    for (std::thread& thread : m_threads)
        thread.join();
}

} // namespace vok::host
