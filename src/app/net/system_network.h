#pragma once

namespace vok {

// Makes every HTTP client of the process go through the system's proxy configuration: the
// http_proxy, https_proxy, all_proxy and no_proxy variables and the desktop's proxy settings
// (through libproxy where Qt was built with it). Certificates are checked against the system's
// CA store, Qt's default, which nothing in the app replaces or relaxes. Call once, after the
// application object exists and before the first request.
void useSystemNetworkConfiguration();

} // namespace vok
