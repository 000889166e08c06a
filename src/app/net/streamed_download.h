#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QUrl>

#include <QCoroTask>

namespace vok {

// What a download handed to its device.
struct StreamedDownload {
    // The answer's HTTP status (its body was written too, whatever the status).
    int status = 0;
    // The body passed maxBytes: the transfer was stopped there and the device holds only a
    // beginning.
    bool tooLarge = false;
    // SHA-256 of the bytes written, lowercase hexadecimal.
    QString sha256Hex;
};

// GETs address with no time limit and writes the body to `into` while it arrives, hashing it on
// the way, so that a large body never sits in memory whole and one that keeps coming is cut off
// at maxBytes. Throws Exception with the network error's text when no answer came, and
// FileSystemException naming intoName when the device does not take the bytes.
QCoro::Task<StreamedDownload> downloadInto(QNetworkAccessManager& network, QUrl address,
                                           QIODevice& into, QString intoName, qint64 maxBytes);

} // namespace vok
