#pragma once

#include <QNetworkRequest>
#include <QUrl>

namespace vok {

// A POST request for url carrying exactly the two headers the service expects. The API key
// travels in the body, never in the URL; a missing-parts call also names it in its
// Authorization header where the service asks for that in its discovery document.
QNetworkRequest cborPostRequest(const QUrl& url);

} // namespace vok
