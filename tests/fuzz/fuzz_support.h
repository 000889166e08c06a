#pragma once

// Shared by the fuzz targets: property checks that stop the run with a message, and a way to
// take several values out of one input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "util/errors.h"

namespace vok::fuzz {

// A broken property is a finding like a crash: libFuzzer keeps the input.
#define VOK_FUZZ_CHECK(condition, message)                                                         \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", message, __FILE__, __LINE__);    \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

inline QByteArrayView bytesOf(const uint8_t* data, size_t size) {
    return QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Takes bytes off the front of an input: the first bytes choose how the rest is used.
class InputReader {
public:
    explicit InputReader(QByteArrayView input) : m_input(input) {}
    uint8_t byte() {
        if (m_input.isEmpty())
            return 0;
        const auto value = static_cast<uint8_t>(m_input.front());
        m_input = m_input.sliced(1);
        return value;
    }
    QByteArrayView rest() const { return m_input; }

private:
    QByteArrayView m_input;
};

// What a decoder may raise on bad input: the app's own errors, whose text the user sees. Anything
// else (a library's exception, std::bad_alloc) escapes and is a finding.
template <typename Fn> bool raisesOnlyAppErrors(Fn&& fn) {
    try {
        fn();
        return true;
    } catch (const Error&) {
        return false;
    }
}

} // namespace vok::fuzz
