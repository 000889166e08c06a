#pragma once

#include <QByteArray>

namespace vok::test {

// A certificate authority and a server certificate for 127.0.0.1, localhost and
// publication.test (a name that only the tests' CONNECT proxy resolves) signed by it, all in PEM.
// Made at run time, so no key material is kept in the repository.
struct CertificateChain {
    QByteArray caCertificatePem;
    QByteArray serverCertificatePem;
    QByteArray serverKeyPem;
};

// A new authority and server certificate on every call.
CertificateChain makeCertificateChain();

// The chain of the test run's own authority, made once per process. Local test servers use it
// by default; trustTestCertificateAuthority makes Qt accept it.
const CertificateChain& testCertificates();

// Adds the test authority to Qt's default TLS configuration, so the code under test keeps
// Qt's normal certificate checks and still reaches the local HTTPS servers. Call once, after
// the application object exists.
void trustTestCertificateAuthority();
// The same for another authority, such as the one of a test server in another process.
void trustCertificateAuthority(const QByteArray& caCertificatePem);

} // namespace vok::test
