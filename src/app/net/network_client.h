#pragma once

#include <QNetworkAccessManager>
#include <QObject>

namespace vok {

// Every HTTP client of the app is made here, so that all of them are made alike. What applies
// to the whole process (proxy, trusted certificates) is set once at start (system_network.h).
class NetworkClient {
public:
    // A new client, owned by parent (by the caller when parent is null).
    static QNetworkAccessManager* create(QObject* parent = nullptr);
};

} // namespace vok
