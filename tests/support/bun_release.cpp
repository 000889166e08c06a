/*
 * Sets up a pretend Bun download on an HttpTestServer: the archive for this processor and the
 * checksum list beside it.
 */
#include "support/bun_release.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include "services/binary_manager.h"

namespace vok::test {

QString bunReleasePath() {
    return QStringLiteral("/oven-sh/bun/releases/download/bun-v1.3.2");
}

QString bunArchiveName() {
#if defined(Q_PROCESSOR_ARM_64)
    return BinaryManager::archiveFileName(true);
#else
    return BinaryManager::archiveFileName(false);
#endif
}

void serveBunRelease(HttpTestServer& server, const QByteArray& archive) {
    const QString archivePath = bunReleasePath() + u'/' + bunArchiveName();
    server.setResponse(archivePath.toStdString(), {200, archive, {}});
    // Each line is a hex digest, two spaces and a file name. The second line names another file,
    // so a reader has to pick its digest by name.
    const QByteArray sums = QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex() +
                            "  " + bunArchiveName().toUtf8() + "\n0000  other.zip\n";
    server.setResponse((bunReleasePath() + QStringLiteral("/SHASUMS256.txt")).toStdString(),
                       {200, sums, {}});
}

// A missing or non-executable file gives an empty text rather than an error.
QString realBunExecutable() {
    const QString path = QStringLiteral(VOK_TEST_ASSETS_DIR "/bun-1.3.2/bun");
    return QFileInfo(path).isExecutable() ? path : QString();
}

} // namespace vok::test
