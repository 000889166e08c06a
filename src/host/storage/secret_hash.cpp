/*
 * Makes random secrets, hashes them for keeping and compares such hashes without stopping at the
 * first byte that differs.
 */
#include "host/storage/secret_hash.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace vok::host {

QString secretHash(const QString& secret) {
    return QString::fromLatin1(
        QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString randomSecret() {
    QByteArray bytes(32, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(QRandomGenerator::system()->bounded(256));
    // 32 bytes make 43 characters: 44 in base64, less one '='.
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool sameHash(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size())
        return false;
    // Gathers the differing bits of every pair of bytes; one wrong bit leaves it nonzero.
    unsigned difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= unsigned(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return difference == 0;
}

} // namespace vok::host
