#pragma once

#include <QNetworkRequest>
#include <QUrl>

namespace vok {

// A POST request for url carrying exactly the two headers the service expects. The API key
// travels in the body only, never in a header or the URL.
QNetworkRequest cborPostRequest(const QUrl& url);

} // namespace vok
