#include "host/storage/s3_part_store.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <QUuid>

#include <blake3.h>

#include "host/storage/part_name.h"
#include "host/storage/storage_exception.h"
#include "util/errors.h"

namespace vok::host {

namespace {

const QString kPartPrefix = QStringLiteral("parts/");
const QString kFormPrefix = QStringLiteral("forms/");
// A ranged read fetches at least this much, so that a reader asked for small pieces in order
// costs one call per this many bytes.
constexpr qint64 kReadAhead = 1024 * 1024;
// Parts up to this size grow in memory as they arrive; a larger one gets a whole piece at once.
constexpr qsizetype kSmallPart = 1024 * 1024;

QString newStagingKey() {
    return S3PartStore::stagingPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A part ended and not committed yet: its content in memory, or in a staging object.
struct S3EndedPart {
    QString hash;
    QByteArray content;
    QString stagingKey;
};

class S3PartBatch final : public PartBatch {
public:
    explicit S3PartBatch(const S3Client& client) : m_client(client) {}

    ~S3PartBatch() override {
        // What was not committed goes; what cannot be taken away now is a leftover for later.
        abandonOpenPart();
        try {
            for (const S3EndedPart& part : m_ended)
                if (!part.stagingKey.isEmpty())
                    m_client.remove(part.stagingKey);
        } catch (const std::exception&) {
        }
    }

    void begin(const QString& expectedHash) override {
        if (m_open)
            throw Exception(QStringLiteral("A part was not ended"));
        if (!expectedHash.isEmpty() && !PartName::isValid(expectedHash))
            throw Exception(QStringLiteral("\"%1\" is not the name of a part").arg(expectedHash));
        m_open = true;
        m_expected = expectedHash;
        blake3_hasher_init(&m_hasher);
    }

    void append(QByteArrayView bytes) override {
        if (!m_open)
            throw Exception(QStringLiteral("No part was begun"));
        blake3_hasher_update(&m_hasher, bytes.data(), static_cast<size_t>(bytes.size()));
        try {
            while (!bytes.isEmpty()) {
                const qsizetype take =
                    std::min(bytes.size(), qsizetype(S3PartStore::pieceBytes) - m_piece.size());
                // A piece that grows by doubling holds two copies at once as it moves: a part
                // that is not small gets its whole piece at once.
                if (m_piece.size() + take > kSmallPart &&
                    m_piece.capacity() < S3PartStore::pieceBytes)
                    m_piece.reserve(S3PartStore::pieceBytes);
                m_piece.append(bytes.first(take));
                bytes = bytes.sliced(take);
                if (m_piece.size() == S3PartStore::pieceBytes)
                    sendPiece();
            }
        } catch (...) {
            abandonOpenPart();
            throw;
        }
    }

    QString end() override {
        if (!m_open)
            throw Exception(QStringLiteral("No part was begun"));
        const QString actual = PartName::of(m_hasher);
        if (!m_expected.isEmpty() && actual != m_expected) {
            const QString expected = m_expected;
            abandonOpenPart();
            throw Exception(
                QStringLiteral("The content sent as part %1 hashes to %2").arg(expected, actual));
        }
        try {
            if (!m_uploadId.isEmpty()) {
                if (!m_piece.isEmpty() || m_etags.isEmpty())
                    sendPiece();
                complete();
                m_ended.push_back({actual, {}, std::exchange(m_stagingKey, {})});
            } else if (m_held + m_piece.size() <= S3PartStore::heldBytes) {
                m_held += m_piece.size();
                m_piece.squeeze(); // what is held is its size, not the piece it was made in
                m_ended.push_back({actual, std::exchange(m_piece, {}), {}});
            } else {
                const QString key = newStagingKey();
                m_client.put(key, m_piece);
                m_ended.push_back({actual, {}, key});
            }
        } catch (...) {
            abandonOpenPart();
            throw;
        }
        m_uploadId.clear();
        m_etags.clear();
        m_piece.clear();
        m_open = false;
        return actual;
    }

    void commit() override {
        if (m_open)
            throw Exception(QStringLiteral("A part was not ended"));
        // Each part is taken off the list once it is in place, so that a failure half-way
        // leaves the rest for the destructor to clear.
        while (!m_ended.empty()) {
            const S3EndedPart& part = m_ended.back();
            const QString key = S3PartStore::keyOf(part.hash);
            if (part.stagingKey.isEmpty()) {
                m_client.put(key, part.content);
                m_held -= part.content.size();
            } else {
                m_client.copy(part.stagingKey, key);
                m_client.remove(part.stagingKey);
            }
            m_ended.pop_back();
        }
    }

private:
    void sendPiece() {
        if (m_uploadId.isEmpty()) {
            m_stagingKey = newStagingKey();
            m_uploadId = m_client.createMultipartUpload(m_stagingKey);
        }
        m_etags.append(
            m_client.uploadPart(m_stagingKey, m_uploadId, int(m_etags.size()) + 1, m_piece));
        m_piece.resize(0);
    }

    void complete() {
        try {
            m_client.completeMultipartUpload(m_stagingKey, m_uploadId, m_etags);
        } catch (const StorageException&) {
            // A completion whose answer was lost with its connection is told, when tried
            // again, that there is no such upload any more: the staging object, whose name is
            // this upload's alone, tells whether it was completed.
            if (!m_client.head(m_stagingKey))
                throw;
        }
    }

    // Drops the part begun last, and its multipart upload when it has one. An upload that
    // cannot be aborted now is a leftover for collectLeftovers: the failure that brought us
    // here is the one to report.
    void abandonOpenPart() noexcept {
        m_open = false;
        m_piece.clear();
        m_etags.clear();
        const QString key = std::exchange(m_stagingKey, {});
        const QString id = std::exchange(m_uploadId, {});
        if (id.isEmpty())
            return;
        try {
            m_client.abortMultipartUpload(key, id);
        } catch (const std::exception&) {
        }
    }

    const S3Client& m_client;
    blake3_hasher m_hasher{};
    bool m_open = false;
    QString m_expected;
    QByteArray m_piece; // what was appended and not sent yet
    QString m_stagingKey;
    QString m_uploadId; // of the multipart upload of the open part, once it has one
    QList<QByteArray> m_etags;
    std::vector<S3EndedPart> m_ended;
    qint64 m_held = 0; // the bytes of ended parts held in memory
};

// Reads an object with ranged GETs, a read ahead at a time.
class S3PartReader final : public PartReader {
public:
    S3PartReader(const S3Client& client, QString key, qint64 size)
        : m_client(client), m_key(std::move(key)), m_size(size) {}

    qint64 readAt(qint64 offset, char* data, qint64 size) override {
        if (offset < 0 || size < 0)
            return -1;
        if (offset >= m_size || size == 0)
            return 0;
        if (offset < m_bufferAt || offset >= m_bufferAt + m_buffer.size()) {
            std::optional<QByteArray> bytes;
            try {
                bytes = m_client.getRange(m_key, offset,
                                          std::min(std::max(size, kReadAhead), m_size - offset));
            } catch (const std::exception&) {
                return -1;
            }
            if (!bytes || bytes->isEmpty())
                return -1;
            m_buffer = std::move(*bytes);
            m_bufferAt = offset;
        }
        const qint64 count = std::min(size, m_bufferAt + m_buffer.size() - offset);
        std::memcpy(data, m_buffer.constData() + (offset - m_bufferAt), size_t(count));
        return count;
    }
    qint64 size() const override { return m_size; }

private:
    const S3Client& m_client;
    QString m_key;
    qint64 m_size;
    QByteArray m_buffer;
    qint64 m_bufferAt = 0;
};

} // namespace

const QString S3PartStore::stagingPrefix = QStringLiteral("staging/");

S3PartStore::S3PartStore(S3Settings settings) : m_client(std::move(settings)) {}

S3PartStore::~S3PartStore() = default;

QString S3PartStore::keyOf(const QString& hash, PartForm form) {
    switch (form) {
    case PartForm::identity:
        break;
    case PartForm::brotli:
        return kFormPrefix + hash + QStringLiteral(".br");
    case PartForm::gzip:
        return kFormPrefix + hash + QStringLiteral(".gz");
    }
    return kPartPrefix + hash;
}

bool S3PartStore::contains(const QString& hash) const {
    return PartName::isValid(hash) && m_client.head(keyOf(hash)).has_value();
}

qint64 S3PartStore::size(const QString& hash) const {
    if (!PartName::isValid(hash))
        return -1;
    const auto info = m_client.head(keyOf(hash));
    return info ? info->size : -1;
}

QDateTime S3PartStore::storedAt(const QString& hash) const {
    if (!PartName::isValid(hash))
        return {};
    const auto info = m_client.head(keyOf(hash));
    return info ? info->modified : QDateTime();
}

std::unique_ptr<PartBatch> S3PartStore::batch() {
    return std::make_unique<S3PartBatch>(m_client);
}

QStringList S3PartStore::hashes() const {
    QStringList names;
    m_client.forEachObject(kPartPrefix, [&names](const S3Client::ObjectInfo& object) {
        const QString name = object.key.mid(kPartPrefix.size());
        if (PartName::isValid(name))
            names.append(name);
    });
    return names;
}

bool S3PartStore::verify(const QString& hash) const {
    if (!PartName::isValid(hash))
        return false;
    const auto info = m_client.head(keyOf(hash));
    if (!info)
        return false;
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    for (qint64 at = 0; at < info->size; at += pieceBytes) {
        const std::optional<QByteArray> piece = m_client.getRange(keyOf(hash), at, pieceBytes);
        if (!piece || piece->isEmpty())
            return false;
        blake3_hasher_update(&hasher, piece->constData(), static_cast<size_t>(piece->size()));
    }
    return PartName::of(hasher) == hash;
}

bool S3PartStore::remove(const QString& hash) {
    if (!PartName::isValid(hash))
        return false;
    const bool there = m_client.head(keyOf(hash)).has_value();
    // The part first, then its forms (see keepForm).
    m_client.remove(keyOf(hash));
    for (const PartForm form : {PartForm::brotli, PartForm::gzip})
        m_client.remove(keyOf(hash, form));
    return there;
}

std::optional<QByteArray> S3PartStore::read(const QString& hash, qint64 maxBytes) const {
    if (!PartName::isValid(hash))
        return std::nullopt;
    return m_client.get(keyOf(hash), maxBytes);
}

std::unique_ptr<PartReader> S3PartStore::open(const QString& hash) const {
    return openForm(hash, PartForm::identity);
}

std::unique_ptr<PartReader> S3PartStore::openForm(const QString& hash, PartForm form) const {
    if (!PartName::isValid(hash))
        return nullptr;
    return openKey(keyOf(hash, form));
}

std::unique_ptr<PartReader> S3PartStore::openKey(const QString& key) const {
    const auto info = m_client.head(key);
    if (!info)
        return nullptr;
    return std::make_unique<S3PartReader>(m_client, key, info->size);
}

void S3PartStore::keepForm(const QString& hash, PartForm form, QByteArrayView content) {
    if (!PartName::isValid(hash) || form == PartForm::identity)
        throw Exception(QStringLiteral("\"%1\" names no form of a part").arg(hash));
    m_client.put(keyOf(hash, form), content);
    // A collection beside the service removes a part and then its forms: one kept just after
    // that is removed here, so that no form outlives its part.
    if (!m_client.head(keyOf(hash)))
        m_client.remove(keyOf(hash, form));
}

bool S3PartStore::copyTo(const QString& hash, PartForm form,
                         const std::function<void(QByteArrayView)>& sink) const {
    if (!PartName::isValid(hash))
        return false;
    // A GET of a piece at a time, without a HEAD first: a piece shorter than asked for is the
    // last, so a part of less than a piece costs one call.
    const QString key = keyOf(hash, form);
    for (qint64 at = 0;;) {
        const std::optional<QByteArray> piece = m_client.getRange(key, at, pieceBytes);
        if (!piece) {
            if (at == 0)
                return false;
            throw StorageException(
                QStringLiteral("A part went while it was read"),
                QStringLiteral("s3://%1/%2").arg(m_client.settings().bucket, key), {});
        }
        sink(*piece);
        at += piece->size();
        if (piece->size() < pieceBytes)
            return true;
    }
}

qsizetype S3PartStore::collectLeftovers(qint64 ageSeconds) {
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-ageSeconds);
    qsizetype removed = 0;
    for (const S3Client::Upload& upload : m_client.multipartUploads(stagingPrefix)) {
        if (upload.initiated.isValid() && upload.initiated <= before) {
            m_client.abortMultipartUpload(upload.key, upload.id);
            ++removed;
        }
    }
    QStringList staged;
    m_client.forEachObject(stagingPrefix, [&](const S3Client::ObjectInfo& object) {
        if (object.modified.isValid() && object.modified <= before)
            staged.append(object.key);
    });
    for (const QString& key : staged)
        m_client.remove(key);
    return removed + staged.size();
}

} // namespace vok::host
