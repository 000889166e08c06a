/*
 * Takes a client from asking for an API key to holding one. request checks the body, counts the
 * address's recent requests and stores a new one under a short code with a random secret; poll
 * looks up its state by both and, once it is approved, lets collect make the key. No request is
 * kept in memory: what one call leaves for the next lies in the metadata store.
 */
#include "host/publishing/key_issuer.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QRandomGenerator>

#include "host/publishing/storage_failure.h"
#include "host/storage/metadata_store.h"
#include "host/storage/secret_hash.h"
#include "protocol/gzip.h"
#include "util/errors.h"

namespace vok::host {

namespace {

constexpr qsizetype kMaxBody = 4096;
constexpr qsizetype kMaxClientName = 200;
constexpr qint64 kRateWindowSeconds = 600;
// 32 characters, without I, O, 0 and 1, so the eight of a code give 32^8 = 2^40 combinations.
// isCode tests against the same string: a change here also changes which codes poll accepts.
const QString kCodeAlphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");

} // namespace

KeyIssuer::KeyIssuer(MetadataStore& metadata, Limits limits)
    : m_metadata(metadata), m_limits(limits) {}

QString KeyIssuer::pollPath(const QString& code) {
    return QStringLiteral("/api/0/request-key/poll/") + code;
}

QString KeyIssuer::approvalPath(const QString& code) {
    return QStringLiteral("/admin/key-requests/") + code;
}

QString KeyIssuer::newKey() {
    return QStringLiteral("vok_") + randomSecret();
}

QString KeyIssuer::newCode() {
    QString code;
    for (int i = 0; i < 8; ++i) {
        if (i == 4)
            code += u'-';
        code += kCodeAlphabet[int(QRandomGenerator::system()->bounded(kCodeAlphabet.size()))];
    }
    return code;
}

bool KeyIssuer::isCode(const QString& text) {
    // The size is tested first, so text[4] is not read beyond a shorter text. Lower case fails in
    // the loop, as the alphabet holds capitals and digits.
    if (text.size() != 9 || text[4] != u'-')
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i != 4 && !kCodeAlphabet.contains(text[i]))
            return false;
    }
    return true;
}

ApiAnswer KeyIssuer::request(const QByteArray& body, const QString& address,
                             const QString& approvalBase) {
    QCborValue decoded;
    try {
        // fromCbor does not throw on bad CBOR, so the test of the map's shape below has to catch
        // what did not decode to {1: text}.
        decoded = QCborValue::fromCbor(gzipDecompress(body, kMaxBody));
    } catch (const FormatException& error) {
        return ApiAnswer::refusal(error.message(), 400);
    }
    const QCborMap map = decoded.toMap();
    const QCborValue name = map.value(1);
    if (!decoded.isMap() || map.size() != 1 || !name.isString() || name.toString().isEmpty() ||
        name.toString().size() > kMaxClientName)
        return ApiAnswer::refusal(
            QStringLiteral("Invalid request: the body must be {1: the client's name}"), 400);
    try {
        // Counted before this request is added: with a limit of 10, the tenth sees 9 and passes,
        // the eleventh sees 10 and is refused.
        if (m_metadata.keyRequestsFrom(address, kRateWindowSeconds) >= m_limits.requestsPerAddress)
            return ApiAnswer::refusal(
                QStringLiteral("Too many key requests from %1; try again in a few minutes")
                    .arg(address));
        MetadataStore::KeyRequest request;
        request.code = newCode();
        request.clientName = name.toString().simplified();
        request.address = address;
        const QString secret = randomSecret();
        m_metadata.addKeyRequest(request, secret);
        return ApiAnswer::success(QCborMap{{5, approvalBase + approvalPath(request.code)},
                                           {6, pollPath(request.code)},
                                           {7, secret},
                                           {8, request.code}});
    } catch (const FileSystemException& error) {
        return ApiAnswer::storageFailure(error);
    }
}

KeyIssuer::PollAnswer KeyIssuer::poll(const QString& code, const QString& secret) {
    // A malformed code gets the same answer as an unknown one, without a look at the store.
    if (!isCode(code))
        return {404, "Key request not found or expired\n"};
    try {
        return collect(code, secret);
    } catch (const FileSystemException& error) {
        const StorageFailure failure = StorageFailure::of(error);
        return {failure.status, failure.reason.toUtf8() + '\n'};
    }
}

KeyIssuer::PollAnswer KeyIssuer::collect(const QString& code, const QString& secret) {
    switch (m_metadata.keyRequestState(code, secret, m_limits.maxAgeSeconds)) {
    case MetadataStore::KeyRequestState::unknown:
        return {404, "Key request not found or expired\n"};
    case MetadataStore::KeyRequestState::wrongSecret:
        return {401, "Invalid secret\n"};
    case MetadataStore::KeyRequestState::waiting:
        return {};
    case MetadataStore::KeyRequestState::approved:
        break;
    }
    // Just an approved request gets here. The key is made before the store is asked, so when
    // another poll was faster this one is dropped and no client sees it.
    const QString key = newKey();
    // Collected by another poll meanwhile: this one finds the request gone.
    if (!m_metadata.collectKeyRequest(code, key))
        return {404, "Key request not found or expired\n"};
    return {200, key.toUtf8()};
}

} // namespace vok::host
