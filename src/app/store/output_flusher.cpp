#include "store/output_flusher.h"

#include <utility>

namespace vok {

OutputFlusher::OutputFlusher(std::function<void()> notify, std::chrono::milliseconds interval,
                             QObject* parent)
    : QObject(parent), m_notify(std::move(notify)), m_interval(interval) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &OutputFlusher::onTimeout);
}

void OutputFlusher::schedule(const QString& key, Apply apply) {
    m_pending[key] = std::move(apply);
    if (m_timer.isActive())
        return;
    // A quiet task shows each piece at once; a chatty one waits for the next frame.
    const auto since = std::chrono::milliseconds(m_sinceBatch.isValid() ? m_sinceBatch.elapsed()
                                                                        : m_interval.count());
    if (since >= m_interval) {
        runBatch();
        // Holds back the pieces that follow closely, and picks them up when they stop.
        m_timer.start(m_interval);
    } else {
        m_timer.start(m_interval - since);
    }
}

bool OutputFlusher::flush(const QString& key) {
    const auto it = m_pending.find(key);
    if (it == m_pending.end())
        return false;
    const Apply apply = std::move(it->second);
    m_pending.erase(it);
    apply();
    return true;
}

void OutputFlusher::forget(const QString& key) {
    m_pending.erase(key);
}

void OutputFlusher::forgetIf(const std::function<bool(const QString&)>& matches) {
    std::erase_if(m_pending, [&matches](const auto& entry) { return matches(entry.first); });
}

void OutputFlusher::clear() {
    m_pending.clear();
    m_timer.stop();
}

void OutputFlusher::onTimeout() {
    if (m_pending.empty())
        return;
    runBatch();
    m_timer.start(m_interval);
}

void OutputFlusher::runBatch() {
    // Taken out first: a copy may lead to more output being scheduled.
    std::map<QString, Apply> batch;
    batch.swap(m_pending);
    for (auto& [key, apply] : batch)
        apply();
    m_sinceBatch.start();
    m_notify();
}

} // namespace vok
