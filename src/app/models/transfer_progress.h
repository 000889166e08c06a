#pragma once

#include <optional>

#include <QtGlobal>

namespace vok {

// How far an upload has come: bytes of the parts sent of all to send, the current rate, and the
// time left at that rate (none until there is a rate to go by).
struct TransferProgress {
    qint64 bytesSent = 0;
    qint64 bytesTotal = 0;
    double bytesPerSecond = 0;
    std::optional<double> secondsLeft;

    double fraction() const { return bytesTotal > 0 ? double(bytesSent) / double(bytesTotal) : 0; }
    bool operator==(const TransferProgress&) const = default;
};

} // namespace vok
