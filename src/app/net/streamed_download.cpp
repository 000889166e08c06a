/*
 * Fetches an address and passes each piece of the body to the hash and the device as it comes. The
 * lambda take does that work: it runs on each readyRead and once more after the wait, and shares
 * result, received and writeError with the coroutine. Once the limit or a failed write stops the
 * transfer, take does nothing more, and the code after the wait turns what it left into a result
 * or an exception.
 */
#include "net/streamed_download.h"

#include <memory>

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

#include "util/errors.h"
#include "net/network_errors.h"

namespace vok {

namespace {

// Qt holds at most this much of the body before the app takes it.
constexpr qint64 kReadBuffer = 1024 * 1024;

} // namespace

// network and into are held by reference across the wait, so both must outlive the task.
QCoro::Task<StreamedDownload> downloadInto(QNetworkAccessManager& network, QUrl address,
                                           QIODevice& into, QString intoName, qint64 maxBytes) {
    QNetworkRequest request(address);
    request.setTransferTimeout(0);
    const std::unique_ptr<QNetworkReply> reply(network.get(request));
    reply->setReadBufferSize(kReadBuffer);

    StreamedDownload result;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 received = 0;
    QString writeError;
    const auto take = [&] {
        if (result.tooLarge || !writeError.isEmpty())
            return;
        const QByteArray piece = reply->readAll();
        received += piece.size();
        // Counted before writing: with maxBytes 100 and 90 received, a piece of 20 makes 110, and
        // none of that piece is hashed or written.
        if (received > maxBytes) {
            result.tooLarge = true;
            reply->abort();
            return;
        }
        hash.addData(piece);
        if (into.write(piece) != piece.size()) {
            writeError = into.errorString();
            reply->abort();
        }
    };
    const QMetaObject::Connection taking =
        QObject::connect(reply.get(), &QIODevice::readyRead, reply.get(), take);
    co_await qCoro(reply.get()).waitForFinished();
    QObject::disconnect(taking);
    take(); // what arrived with the end of the transfer

    if (!writeError.isEmpty())
        throw FileSystemException(QStringLiteral("Cannot write file"), intoName, writeError);
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A missing status attribute converts to 0, which is taken as no answer.
    if (!result.tooLarge && result.status == 0)
        throw Exception(networkErrorText(*reply));
    result.sha256Hex = QString::fromLatin1(hash.result().toHex());
    co_return result;
}

} // namespace vok
