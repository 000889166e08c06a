#pragma once

#include <QChar>
#include <QString>

namespace vok::test {

// The escape sequence that sets a terminal's colours and styles: "ESC [ parameters m".
inline QString sgr(const char* parameters) {
    return QChar(0x1B) + u'[' + QString::fromUtf8(parameters) + u'm';
}

} // namespace vok::test
