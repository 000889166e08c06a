#include "net/network_client.h"

namespace vok {

QNetworkAccessManager* NetworkClient::create(QObject* parent) {
    auto* client = new QNetworkAccessManager(parent);
    // Redirects only to addresses at least as safe as the one asked: never from https to http.
    client->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    return client;
}

} // namespace vok
