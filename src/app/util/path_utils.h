#pragma once

#include <QString>

namespace vok {

// POSIX normalisation, done on the text alone: repeated separators collapse, "." segments go,
// ".." segments cancel the segment before them, and a trailing separator is dropped. The root
// "/" stays as it is.
QString normalizePath(const QString& path);

} // namespace vok
