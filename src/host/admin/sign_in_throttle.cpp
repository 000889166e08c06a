/*
 * Keeps the times of recent failures per client address and compares their number with the limit.
 * A check prunes only the address it asks about, while a new failure may first sweep the whole
 * table.
 */
#include "host/admin/sign_in_throttle.h"

#include <algorithm>

namespace vok::host {

SignInThrottle::SignInThrottle(Limits limits) : m_limits(limits) {}

bool SignInThrottle::refuses(const QString& address, Clock::time_point now) {
    const auto it = m_failures.find(address);
    if (it == m_failures.end())
        return false;
    it->removeIf([&](Clock::time_point at) { return now - at >= m_limits.window; });
    if (it->isEmpty()) {
        // An empty list must not stay in the table: the sweep and the eviction call last() on the
        // lists, which needs an entry.
        m_failures.erase(it);
        return false;
    }
    return it->size() >= m_limits.failures;
}

void SignInThrottle::failed(const QString& address, Clock::time_point now) {
    if (now - m_lastSweep >= m_limits.window || m_failures.size() >= m_limits.addresses)
        forgetOld(now);
    if (!m_failures.contains(address) && m_failures.size() >= m_limits.addresses) {
        // Every address here failed within the window: the one that failed longest ago goes.
        const auto oldest =
            std::min_element(m_failures.begin(), m_failures.end(),
                             [](const auto& a, const auto& b) { return a.last() < b.last(); });
        m_failures.erase(oldest);
    }
    QList<Clock::time_point>& times = m_failures[address];
    // With a limit of 5, a sixth failure pushes out the first, so the refusal then lasts until the
    // second leaves the window.
    if (times.size() >= m_limits.failures)
        times.removeFirst();
    times.append(now);
}

void SignInThrottle::succeeded(const QString& address) {
    m_failures.remove(address);
}

void SignInThrottle::forgetOld(Clock::time_point now) {
    m_lastSweep = now;
    m_failures.removeIf(
        [&](const auto& entry) { return now - entry.value().last() >= m_limits.window; });
}

} // namespace vok::host
