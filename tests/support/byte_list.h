#pragma once

#include <initializer_list>

#include <QByteArray>

namespace vok::test {

// The bytes of a list of numbers, as an encoding's expected output is written in a table.
inline QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (int value : values)
        result.append(static_cast<char>(value));
    return result;
}

} // namespace vok::test
