/*
 * Makes TLS chains with the host's own authority code and has Qt accept them. One chain is kept
 * for the whole process, while trust is a change to Qt's default configuration, so a socket
 * created before that change does not pick it up.
 */
#include "support/test_certificates.h"

#include <QSslCertificate>
#include <QSslConfiguration>

#include "host/server/local_certificate_authority.h"

namespace vok::test {

CertificateChain makeCertificateChain() {
    host::LocalCertificateAuthority::Options options;
    options.organization = QStringLiteral("Vantre Vok tests");
    options.authorityName = QStringLiteral("Vantre Vok test authority");
    options.serverNames = QStringLiteral("IP:127.0.0.1,DNS:localhost,DNS:publication.test");
    options.validDays = 7;
    options.constrainNames = false;
    const host::LocalCertificateAuthority::Chain chain =
        host::LocalCertificateAuthority::make(options);
    return {chain.caCertificatePem, chain.serverCertificatePem, chain.serverKeyPem};
}

const CertificateChain& testCertificates() {
    // A local static is initialised once, even when several threads make the first call together.
    static const CertificateChain chain = makeCertificateChain();
    return chain;
}

void trustTestCertificateAuthority() {
    trustCertificateAuthority(testCertificates().caCertificatePem);
}

void trustCertificateAuthority(const QByteArray& caCertificatePem) {
    const QSslCertificate authority(caCertificatePem, QSsl::Pem);
    // Starts from the present default, so authorities add up: those accepted before stay accepted.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(authority);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

} // namespace vok::test
