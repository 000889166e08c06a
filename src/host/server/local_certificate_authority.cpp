/*
 * Makes a two-level certificate chain with OpenSSL and keeps it as PEM files in a folder. make()
 * creates the authority's key and self-signed certificate first, because the server certificate
 * takes its issuer name, key identifier and signature from them. ensure() calls it only when one
 * of the three files it hands out is missing. An OpenSSL step that fails a check() throws before
 * ensure() has written a file; the files then go out one by one in a fixed order.
 */
#include "host/server/local_certificate_authority.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "util/errors.h"

namespace vok::host {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
    if (!ok)
        throw Exception(
            QStringLiteral("Cannot make a certificate: %1 failed").arg(QLatin1String(what)));
}

Key makeKey() {
    // P-256 keys are quick to make and every TLS stack accepts them.
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// OpenSSL builds the extension from the text in value, in its configuration syntax, and reads the
// context for those that depend on a certificate: "hash" needs the public key already in
// certificate, "keyid:always" the key identifier already in issuer.
void addExtension(X509* certificate, X509* issuer, int nid, const QByteArray& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData());
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// "IP:127.0.0.1,DNS:localhost" as name constraints: "permitted;IP:127.0.0.1/255.255.255.255,..."
QByteArray nameConstraints(const QString& names) {
    QStringList permitted;
    for (const QString& name : names.split(u',', Qt::SkipEmptyParts)) {
        const QString trimmed = name.trimmed();
        // The address test skips the "IP:" prefix, whose own colon would make every address look
        // like IPv6. The mask is all ones, so exactly one address is permitted: "IP:::1" has a
        // colon after the prefix and gets the long mask.
        if (trimmed.startsWith(QLatin1String("IP:")))
            permitted.append(QStringLiteral("permitted;%1/%2")
                                 .arg(trimmed, trimmed.mid(3).contains(u':')
                                                   ? QStringLiteral("ffff:ffff:ffff:ffff:"
                                                                    "ffff:ffff:ffff:ffff")
                                                   : QStringLiteral("255.255.255.255")));
        else
            permitted.append(QStringLiteral("permitted;") + trimmed);
    }
    // Critical, so a verifier that cannot process name constraints must reject the chain rather
    // than ignore them.
    return ("critical," + permitted.join(u',')).toUtf8();
}

// A null issuer makes a self-signed authority, signed with key itself; otherwise issuer and
// issuerKey must belong together and the result is a server certificate. Key, names and extensions
// are set before signing, because the signature covers them all.
Certificate makeCertificate(EVP_PKEY* key, const QString& commonName, X509* issuer,
                            EVP_PKEY* issuerKey,
                            const LocalCertificateAuthority::Options& options) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "certificate");
    X509* cert = certificate.get();
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    // A random serial: certificates made again for the same names never share one.
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
    // With the top bit clear the number is positive and fits its 16 bytes; DER would put a zero
    // byte before one starting with 0x80 or more.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr,
          "serial number");
    BN_free(number);
    // Valid from an hour ago, so a clock that is slightly off does not matter.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    // Counted from now, not from notBefore: 825 days are 71,280,000 seconds.
    X509_gmtime_adj(X509_getm_notAfter(cert), long(options.validDays) * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    const QByteArray organization = options.organization.toUtf8();
    const QByteArray common = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(organization.constData()), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common.constData()), -1, -1,
                               0);
    X509* signer = issuer ? issuer : cert;
    // When self-signed this copies the subject just filled in, so it has to follow the name
    // entries.
    X509_set_issuer_name(cert, X509_get_subject_name(signer));

    // The subject identifier goes first: for the authority, signer is cert itself, and the next
    // extension copies the identifier from there.
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
    addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    if (!issuer) {
        // pathlen:0 lets the authority sign end certificates but no further authority beneath it.
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        if (options.constrainNames)
            addExtension(cert, signer, NID_name_constraints, nameConstraints(options.serverNames));
    } else {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert, signer, NID_subject_alt_name, options.serverNames.toUtf8());
    }
    check(X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signature");
    return certificate;
}

QByteArray readBio(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the bytes are copied before the caller's Bio frees
    // it.
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray certificatePem(X509* certificate) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate PEM");
    return readBio(bio.get());
}

QByteArray keyPem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
    return readBio(bio.get());
}

void writeFile(const QString& path, const QByteArray& content, bool secret) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemException(QStringLiteral("Cannot write file"), path, file.errorString());
    // Narrowed before the content is written, not after, so that the key is not put into a file
    // with wider permissions first.
    if (secret)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(content);
    // QSaveFile remembers a write error and makes commit() fail, in which case an older file at
    // path stays as it was.
    if (!file.commit())
        throw FileSystemException(QStringLiteral("Cannot write file"), path, file.errorString());
}

} // namespace

LocalCertificateAuthority::Chain LocalCertificateAuthority::make(const Options& options) {
    const Key caKey = makeKey();
    const Certificate ca =
        makeCertificate(caKey.get(), options.authorityName, nullptr, nullptr, options);
    const Key serverKey = makeKey();
    const QString serverName = options.serverNames.section(u',', 0, 0).section(u':', 1);
    const Certificate server =
        makeCertificate(serverKey.get(), serverName, ca.get(), caKey.get(), options);
    return {certificatePem(ca.get()), keyPem(caKey.get()), certificatePem(server.get()),
            keyPem(serverKey.get())};
}

LocalCertificateAuthority::Files LocalCertificateAuthority::ensure(const QString& folder) {
    const QDir dir(folder);
    const Files files{dir.filePath(QStringLiteral("ca.crt")),
                      dir.filePath(QStringLiteral("server.crt")),
                      dir.filePath(QStringLiteral("server.key"))};
    // One missing file remakes the whole set, as an old server certificate does not verify against
    // a newly made authority.
    if (QFile::exists(files.caCertificate) && QFile::exists(files.serverCertificate) &&
        QFile::exists(files.serverKey))
        return files;
    if (!QDir().mkpath(folder))
        throw FileSystemException(QStringLiteral("Cannot create directory"), folder);
    Options options;
    options.organization = QStringLiteral("vok-host");
    options.authorityName = QStringLiteral("vok-host local authority (%1)")
                                .arg(QString::fromLocal8Bit(qgetenv("HOSTNAME")).isEmpty()
                                         ? QStringLiteral("this machine")
                                         : QString::fromLocal8Bit(qgetenv("HOSTNAME")));
    options.serverNames = QStringLiteral("IP:127.0.0.1,DNS:localhost");
    const Chain chain = make(options);
    writeFile(dir.filePath(QStringLiteral("ca.key")), chain.caKeyPem, true);
    writeFile(files.serverKey, chain.serverKeyPem, true);
    writeFile(files.serverCertificate, chain.serverCertificatePem + chain.caCertificatePem, false);
    // Last: its presence says the rest is there.
    writeFile(files.caCertificate, chain.caCertificatePem, false);
    return files;
}

} // namespace vok::host
