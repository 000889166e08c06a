#include "net/extra_certificate_authorities.h"

#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace vok {

std::optional<QString> trustExtraCertificateAuthorities() {
    if (!qEnvironmentVariableIsSet(kExtraCaFileVariable))
        return std::nullopt;
    const QString path = qEnvironmentVariable(kExtraCaFileVariable);
    if (!QFileInfo(path).isReadable())
        return QStringLiteral("%1: cannot read %2").arg(QLatin1String(kExtraCaFileVariable), path);
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(path, QSsl::Pem);
    if (extra.isEmpty())
        return QStringLiteral("%1: no PEM certificate in %2")
            .arg(QLatin1String(kExtraCaFileVariable), path);
    // Setting any authority stops Qt from loading the system's on demand, so they are loaded
    // here and kept.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return std::nullopt;
}

} // namespace vok
