#pragma once

#include <QString>

class QNetworkReply;

namespace vok {

// The text that tells the user why a request failed. Failures of the secure connection (an
// untrusted or wrong certificate) and of the proxy name the host the app tried to reach, since
// Qt's own texts do not; other failures keep Qt's text.
QString networkErrorText(const QNetworkReply& reply);

} // namespace vok
