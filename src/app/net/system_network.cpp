/*
 * Switches Qt's application-wide proxy lookup to the system's configuration.
 */
#include "net/system_network.h"

#include <QNetworkProxyFactory>

namespace vok {

void useSystemNetworkConfiguration() {
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

} // namespace vok
