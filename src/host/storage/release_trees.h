#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace vok::host {

class BundleTree;
class FilePartStore;

// Each release of a site as a plain folder tree that any web server can serve: DATA/releases/
// <domain>/<release>/ holds the site's files as hard links into the part store (no copy), and
// DATA/sites/<domain> is a symbolic link to the live one. Going live, or back, renames a new
// link over the old one, so a server that resolves the path per request sees the old tree or
// the new one, never a mix.
class ReleaseTrees {
public:
    ReleaseTrees(QString dataFolder, const FilePartStore& parts);

    // Makes the tree of a new release of domain from its bundle, in place of one left there by a
    // release of that number that the metadata no longer knows, and links the domain to it.
    // Throws FileSystemException when a file cannot be linked.
    void publish(const QString& domain, qint64 number, const BundleTree& tree);
    // Whether the tree of that release is there.
    bool has(const QString& domain, qint64 number) const;
    // Links the domain to a release whose tree is there.
    void switchTo(const QString& domain, qint64 number);
    // Whether the domain's link leads to that release.
    bool isLive(const QString& domain, qint64 number) const;
    // Makes the domain's link lead to that release, making its tree from its bundle (in the
    // part store) when it is not there. Throws when the bundle or a file cannot be had.
    void makeLive(const QString& domain, qint64 number, const QByteArray& bundleHash);

    QString sitePath(const QString& domain) const;
    QString releasePath(const QString& domain, qint64 number) const;

    // What is on disk, whatever the metadata says: the release trees by domain (a tree still
    // being built aside), and the domains that have a link.
    QMap<QString, QList<qint64>> releasesOnDisk() const;
    QStringList linkedDomains() const;

private:
    QString m_releases;
    QString m_sites;
    const FilePartStore& m_parts;
};

} // namespace vok::host
