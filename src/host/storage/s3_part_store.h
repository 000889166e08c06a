#pragma once

#include <QString>

#include "host/storage/part_store.h"
#include "host/storage/s3_client.h"
#include "host/storage/s3_settings.h"

namespace vok::host {

// Parts as objects of a bucket in an S3-compatible object store: parts/<name> for a part, and
// its compressed forms as forms/<name>.br and forms/<name>.gz. Nothing is ever written under a
// part's key before its whole content was checked against the name: a part that fits in one
// piece is held in memory (up to a bound per batch, past which it goes to a staging object) and
// put at the commit; a larger one streams into a multipart upload of a staging object, a piece
// of pieceBytes at a time, and is copied to its key at the commit. Conditional writes are not
// relied on: a second write of a part puts the same bytes under the same name. A process killed
// at any moment leaves at worst staging objects and unfinished multipart uploads, which
// collectLeftovers takes away once they are old enough not to belong to a running upload.
class S3PartStore final : public PartStore {
public:
    // The size of the pieces that parts stream in (S3 takes no piece below 5 MB but the last).
    static constexpr qint64 pieceBytes = 8 * 1024 * 1024;
    // What a batch holds in memory at most, of parts ended and not committed yet.
    static constexpr qint64 heldBytes = 16 * 1024 * 1024;
    // How old what an upload left behind must be to be taken away beside running services.
    static constexpr qint64 leftoverAgeSeconds = 6 * 3600;

    explicit S3PartStore(S3Settings settings);
    ~S3PartStore() override;
    S3PartStore(const S3PartStore&) = delete;
    S3PartStore& operator=(const S3PartStore&) = delete;

    bool contains(const QString& hash) const override;
    qint64 size(const QString& hash) const override;
    QDateTime storedAt(const QString& hash) const override;
    std::unique_ptr<PartBatch> batch() override;
    QStringList hashes() const override;
    bool verify(const QString& hash) const override;
    bool remove(const QString& hash) override;
    std::optional<QByteArray> read(const QString& hash, qint64 maxBytes) const override;
    std::unique_ptr<PartReader> open(const QString& hash) const override;
    std::unique_ptr<PartReader> openForm(const QString& hash, PartForm form) const override;
    void keepForm(const QString& hash, PartForm form, QByteArrayView content) override;
    // Every call goes to the object store: nothing of it is at hand. A copy takes one GET per
    // piece of pieceBytes (one for most parts).
    bool local() const override { return false; }
    std::optional<qint64> sizeAtHand(const QString&) const override { return std::nullopt; }
    std::optional<std::unique_ptr<PartReader>> openAtHand(const QString&, PartForm) const override {
        return std::nullopt;
    }
    bool copyTo(const QString& hash, PartForm form,
                const std::function<void(QByteArrayView)>& sink) const override;

    // Takes away the staging objects and unfinished multipart uploads of uploads that never
    // ended, of those begun at least ageSeconds ago; gives their number.
    qsizetype collectLeftovers(qint64 ageSeconds = leftoverAgeSeconds);

    const S3Client& client() const { return m_client; }
    static QString keyOf(const QString& hash, PartForm form = PartForm::identity);
    static const QString stagingPrefix;

private:
    std::unique_ptr<PartReader> openKey(const QString& key) const;

    S3Client m_client;
};

} // namespace vok::host
