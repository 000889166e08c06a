#pragma once

#include <QByteArray>
#include <QString>

namespace vok::host {

// The Content-Type a static host sends for a file, by its name's extension; text types say
// UTF-8. Unknown extensions are "application/octet-stream".
QByteArray contentTypeFor(const QString& fileName);

// Whether content of that type is text that compression makes much smaller: pages, styles,
// scripts, JSON (source maps, web manifests), XML, SVG and plain text; not images, fonts,
// media or archives, which are compressed already.
bool isCompressibleType(const QByteArray& contentType);

} // namespace vok::host
