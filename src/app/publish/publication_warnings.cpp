/*
 * Goes through a site's files once and turns each doubtful one into a line of text. For each file
 * the loop asks two helpers for a reason, where an empty string means nothing to report, then
 * compares the size with the limit and the folded name with those of earlier files. One file can
 * give several warnings. Content is read from disk only for names that may belong to a key or an
 * npm configuration.
 */
#include "publish/publication_warnings.h"

#include <algorithm>

#include <QFile>
#include <QHash>

#include "protocol/site_file.h"
#include "publish/upload_formatting.h"

namespace vok {

namespace {

// Files whose content is looked at are read this far at most.
constexpr qsizetype kLookedAtBytes = 64 * 1024;

// The buffer starts unfilled, so it is cut to the count that the read returned. A file that cannot
// be read gives an empty array, in which no marker is found.
QByteArray head(const QByteArray& path) {
    try {
        SiteFile file(path);
        QByteArray bytes(kLookedAtBytes, Qt::Uninitialized);
        bytes.truncate(file.readAt(bytes.data(), bytes.size(), 0));
        return bytes;
    } catch (...) {
        return {}; // the bundle says what is wrong with a file that cannot be read
    }
}

// Without a slash lastIndexOf gives -1, so mid starts at 0 and the whole path is the name.
QByteArray nameOf(const QByteArray& relative) {
    return relative.mid(relative.lastIndexOf('/') + 1);
}

// Why a file looks like a secret; empty when it does not.
QString secretReason(const QByteArray& root, const QByteArray& relative) {
    const QByteArray name = nameOf(relative);
    if (relative.startsWith(".git/") || relative.contains("/.git/"))
        return QStringLiteral("it is part of a Git repository");
    if (name == ".env" || name.startsWith(".env."))
        return QStringLiteral("environment files hold passwords and keys");
    if (name == ".npmrc") {
        const QByteArray content = head(root + '/' + relative);
        if (content.contains("_authToken") || content.contains("_auth=") ||
            content.contains("_password"))
            return QStringLiteral("it holds a registry token");
        return {};
    }
    const bool keyName = name.startsWith("id_rsa") || name.startsWith("id_ed25519") ||
                         name.startsWith("id_ecdsa") || name.startsWith("id_dsa");
    // The name first selects candidates. A "server.pem" with just a certificate passes, because
    // the private key marker must be in its text, while .p12 and .pfx count by name. "id_rsa" also
    // counts by name, but "id_rsa.pub" does not.
    if (keyName || name.endsWith(".pem") || name.endsWith(".key") || name.endsWith(".p12") ||
        name.endsWith(".pfx")) {
        const QByteArray content = head(root + '/' + relative);
        if (content.contains("PRIVATE KEY-----") || name.endsWith(".p12") ||
            name.endsWith(".pfx") || (keyName && !name.endsWith(".pub")))
            return QStringLiteral("it holds a private key");
    }
    return {};
}

// What keeps a link written with the name as it is from reaching the file; empty when nothing.
QString unreachableReason(const QByteArray& relative) {
    for (const char c : relative) {
        // Bytes of non-ASCII UTF-8 letters are 0x80 and above; where char is signed they would be
        // negative and pass for control characters without the cast.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return QStringLiteral("it holds a control character");
        if (c == '\\')
            return QStringLiteral("browsers read \"\\\" as \"/\"");
        if (c == '#' || c == '?' || c == '%')
            return QStringLiteral("a link must write \"%1\" as %2")
                .arg(QLatin1Char(c))
                .arg(QString::fromLatin1(QByteArray(1, c).toPercentEncoding()));
    }
    // Folder names are tested as well, so "docs./a.html" is reported because of "docs.".
    for (const QByteArray& name : relative.split('/'))
        if (name.endsWith(' ') || name.endsWith('.'))
            return QStringLiteral("a name that ends in a space or a dot is trimmed by some hosts");
    return {};
}

} // namespace

QStringList PublicationWarnings::find(const QByteArray& root,
                                      const std::vector<QByteArray>& relative,
                                      const std::vector<qint64>& sizes) {
    QStringList warnings;
    // The first file of each name with letter case ignored: ASCII names (nearly all) folded as
    // bytes, the others as text.
    QHash<QByteArray, QByteArray> byFoldedName;
    for (size_t i = 0; i < relative.size(); ++i) {
        const QByteArray& path = relative[i];
        const QString shown = QString::fromUtf8(path);
        if (const QString reason = secretReason(root, path); !reason.isEmpty())
            warnings.append(QStringLiteral("\"%1\" looks like a secret: %2. Remove it from the "
                                           "upload folder unless it is meant to be public.")
                                .arg(shown, reason));
        if (const QString reason = unreachableReason(path); !reason.isEmpty())
            warnings.append(QStringLiteral("\"%1\" may not be reachable: %2.").arg(shown, reason));
        // sizes must have an entry for every path, since one index serves both lists.
        if (sizes[i] > kLargeFileBytes)
            warnings.append(QStringLiteral("\"%1\" is %2, larger than %3.")
                                .arg(shown, formatBytes(sizes[i]), formatBytes(kLargeFileBytes)));
        const bool ascii = std::all_of(path.begin(), path.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        // "Img/A.png" and "img/a.png" both become "img/a.png". Lowering bytes changes ASCII
        // letters only, so a path with other letters has to be folded as text.
        const QByteArray folded = ascii ? path.toLower() : shown.toCaseFolded().toUtf8();
        const auto earlier = byFoldedName.constFind(folded);
        // Only the first path of a folded name is stored, so a third variant is compared with the
        // first.
        if (earlier != byFoldedName.cend())
            warnings.append(QStringLiteral("\"%1\" and \"%2\" differ only in letter case: a host "
                                           "that ignores case serves one of them for both.")
                                .arg(QString::fromUtf8(*earlier), shown));
        else
            byFoldedName.insert(folded, path);
    }
    return warnings;
}

} // namespace vok
