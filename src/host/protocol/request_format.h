#pragma once

#include <QString>
#include <QtGlobal>

#include "util/errors.h"

namespace vok::host {

// The keys of a call's map that are the endpoint's own (the API key and the team are every
// call's: protocol/request_codec.h).
inline constexpr quint64 kDomainKey = 5;
inline constexpr quint64 kPayloadKey = 6; // a bundle's hash, or the bundle
inline constexpr quint64 kPartsKey = 7;

// Refuses a call's body for what: "Invalid request: " and what is wrong.
[[noreturn]] inline void refuseRequest(const QString& what) {
    throw FormatException(QStringLiteral("Invalid request: ") + what);
}

} // namespace vok::host
