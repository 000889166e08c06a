/*
 * Compares its number with the service's current number for the key before each call, so a handle
 * whose launch was replaced, or whose service is gone, does nothing.
 */
#include "publish/launch_handle.h"

#include "publish/launch_service.h"

namespace vok {

LaunchHandle::LaunchHandle(LaunchService& service, QString key, quint64 number)
    : m_service(&service), m_key(std::move(key)), m_number(number) {}

void LaunchHandle::cancel() {
    if (m_service && m_service->launchNumber(m_key) == m_number)
        m_service->cancelLaunch(m_key);
}

bool LaunchHandle::isCancelled() const {
    return m_service && m_service->launchNumber(m_key) == m_number && m_service->isCancelled(m_key);
}

} // namespace vok
