#pragma once

#include <QByteArray>
#include <QString>

namespace vok::host {

// A certificate authority of one's own and a server certificate signed by it, all in PEM: for
// HTTPS on this machine before a real certificate is at hand.
class LocalCertificateAuthority {
public:
    struct Chain {
        QByteArray caCertificatePem;
        QByteArray caKeyPem;
        QByteArray serverCertificatePem;
        QByteArray serverKeyPem;
    };

    struct Options {
        QString organization;
        QString authorityName;
        // What the server certificate is for, in OpenSSL's form: "IP:127.0.0.1,DNS:localhost".
        QString serverNames;
        int validDays = 825;
        // The authority may sign for serverNames only, so that trusting it trusts nothing else.
        bool constrainNames = true;
    };

    // A new authority and server certificate; throws Exception when OpenSSL fails.
    static Chain make(const Options& options);

    struct Files {
        QString caCertificate;
        QString serverCertificate; // the server's certificate, then the authority's
        QString serverKey;
    };

    // The authority and certificate of vok-host for 127.0.0.1 and localhost in folder (ca.crt,
    // ca.key, server.crt, server.key), made on first use; the keys are readable by the owner
    // only. Throws FileSystemException when the folder cannot hold them.
    static Files ensure(const QString& folder);
};

} // namespace vok::host
