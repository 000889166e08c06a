#pragma once

#include <QString>

namespace vok {

// The address of a publication service as typed for a site: a bare host ("example.com",
// "example.com:8443") or a full URL. A bare host is reached over HTTPS; an address that already
// names "http://" or "https://" is kept exactly as written (no slash added or removed, no case
// folded), because the result is used as a plain prefix for paths.
QString normalizeServiceUrl(const QString& service);

} // namespace vok
