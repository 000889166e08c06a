#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include "host/storage/s3_settings.h"
#include "host/storage/sig_v4_signer.h"

namespace vok::host {

class S3Connection;

// The calls of an S3-compatible object store that the part store needs, on one bucket, made
// blocking on the calling thread (Boost.Beast over Asio, an io_context per connection) and safe
// to make from several threads at once: each call takes a kept-alive connection of a small
// pool, or opens one. A call that loses its connection, or that the store answers with a
// failure of its own (5xx), is tried again a few times on a fresh connection; what the store
// refuses is thrown as a StorageException whose reason carries the store's error code and
// message.
class S3Client {
public:
    struct ObjectInfo {
        QString key;
        qint64 size = -1;
        QDateTime modified;
    };
    // An unfinished multipart upload.
    struct Upload {
        QString key;
        QString id;
        QDateTime initiated;
    };

    explicit S3Client(S3Settings settings);
    ~S3Client();
    S3Client(const S3Client&) = delete;
    S3Client& operator=(const S3Client&) = delete;

    const S3Settings& settings() const { return m_settings; }

    // Makes the bucket; nothing when this user has it already.
    void createBucket() const;

    // None when there is no such object.
    std::optional<ObjectInfo> head(const QString& key) const;
    void put(const QString& key, QByteArrayView content) const;
    // The whole object when it holds at most maxBytes; none when it is not there or larger.
    std::optional<QByteArray> get(const QString& key, qint64 maxBytes) const;
    // Up to length bytes from offset (fewer at the end, none past it); none when the object is
    // not there.
    std::optional<QByteArray> getRange(const QString& key, qint64 offset, qint64 length) const;
    // Removes the object; nothing when it is not there.
    void remove(const QString& key) const;
    void copy(const QString& from, const QString& to) const;
    // Every object whose key starts with prefix, a page of listPageSize at a time.
    void forEachObject(const QString& prefix,
                       const std::function<void(const ObjectInfo&)>& visit) const;

    QString createMultipartUpload(const QString& key) const;
    // Sends one piece (number from 1; at least 5 MB but for the last) and gives its ETag.
    QByteArray uploadPart(const QString& key, const QString& uploadId, int number,
                          QByteArrayView content) const;
    // Puts the object made of the pieces (their ETags in order) in place.
    void completeMultipartUpload(const QString& key, const QString& uploadId,
                                 const QList<QByteArray>& etags) const;
    void abortMultipartUpload(const QString& key, const QString& uploadId) const;
    // The multipart uploads under prefix that were neither completed nor aborted.
    QList<Upload> multipartUploads(const QString& prefix) const;

private:
    struct Call;
    struct Response;
    Response exchange(const Call& call) const;
    Response exchangeOnce(S3Connection& connection, const Call& call) const;
    std::unique_ptr<S3Connection> takeConnection() const;
    void giveBack(std::unique_ptr<S3Connection> connection) const;
    [[noreturn]] void fail(const Call& call, const Response& response) const;

    S3Settings m_settings;
    SigV4Signer m_signer;
    QByteArray m_host;    // the Host header: host[:port]
    QByteArray m_address; // the host to connect to
    QByteArray m_port;
    mutable std::mutex m_mutex;
    mutable std::vector<std::unique_ptr<S3Connection>> m_idle;
};

} // namespace vok::host
