#pragma once

#include <QByteArray>
#include <QString>

namespace vok::host {

// The Content-Type a static host sends for a file, by its name's extension; text types say
// UTF-8. Unknown extensions are "application/octet-stream".
QByteArray contentTypeFor(const QString& fileName);

} // namespace vok::host
