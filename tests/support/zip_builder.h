#pragma once

#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

namespace vok::test {

// A ZIP archive with the given entries (name, content), in that order, as the Bun release
// archives are made: deflated entries.
QByteArray makeZip(const std::vector<std::pair<QString, QByteArray>>& entries);

} // namespace vok::test
