/*
 * Builds sites as shared const values; copyWith derives the next state as a new object, so holders
 * of the old pointer keep seeing the old state.
 */
#include "models/site.h"

namespace vok {

Site::Site(QString name, QString domain, QString service, TaskStatus status,
           QList<LaunchStepPtr> steps)
    : m_name(std::move(name)), m_domain(std::move(domain)), m_service(std::move(service)),
      m_status(status), m_steps(std::move(steps)) {}

SitePtr Site::make(QString name, QString domain, QString service) {
    return std::make_shared<const Site>(std::move(name), std::move(domain), std::move(service));
}

SitePtr Site::copyWith(std::optional<TaskStatus> status,
                       std::optional<QList<LaunchStepPtr>> steps) const {
    // The steps argument was taken by value, so its list can be moved out; m_steps has to be
    // copied because this object is const.
    return std::make_shared<const Site>(m_name, m_domain, m_service, status.value_or(m_status),
                                        steps ? std::move(*steps) : m_steps);
}

} // namespace vok
