/*
 * Keeps a sent fraction for each chunk and a short queue of (time, bytes) samples. Each progress
 * call raises a fraction and records a new sample, and a snapshot derives rate and time left from
 * the oldest and newest samples. The caller passes the time to every call, and it must not run
 * backwards.
 */
#include "publish/upload_progress_meter.h"

#include <algorithm>
#include <cmath>

#include "publish/upload_formatting.h"

namespace vok {

// m_fractions takes its size from m_partBytes, which is declared and so initialized first. The
// starting sample keeps the queue from ever being empty, which snapshot relies on.
UploadProgressMeter::UploadProgressMeter(QList<qint64> partBytes, qint64 startMs)
    : m_partBytes(std::move(partBytes)), m_fractions(size_t(m_partBytes.size()), 0.0) {
    for (const qint64 bytes : m_partBytes)
        m_total += bytes;
    m_samples.emplace_back(startMs, 0);
}

void UploadProgressMeter::chunkProgress(int index, qint64 bodySent, qint64 bodyTotal,
                                        qint64 nowMs) {
    // A total of zero or less means the body size is not known; it would also spoil the division
    // below.
    if (index < 0 || size_t(index) >= m_fractions.size() || bodyTotal <= 0)
        return;
    // A transfer that starts again (a redirect, a retry of the connection) never takes back
    // what was shown.
    const double fraction = std::clamp(double(bodySent) / double(bodyTotal), 0.0, 1.0);
    m_fractions[size_t(index)] = std::max(m_fractions[size_t(index)], fraction);
    record(nowMs);
}

void UploadProgressMeter::chunkDone(int index, qint64 nowMs) {
    if (index < 0 || size_t(index) >= m_fractions.size())
        return;
    m_fractions[size_t(index)] = 1.0;
    record(nowMs);
}

// Weighs each chunk's part bytes by its fraction: chunks of 100 and 300 bytes at 1.0 and 0.5 give
// 250.
qint64 UploadProgressMeter::sentBytes() const {
    double sent = 0;
    for (size_t i = 0; i < m_fractions.size(); ++i)
        sent += m_fractions[i] * double(m_partBytes[qsizetype(i)]);
    return std::min(m_total, qint64(std::llround(sent)));
}

// At 5000 ms with samples at 1000, 2000, 4000 and 5000, the window begins at 2000, so only the
// first sample is dropped.
void UploadProgressMeter::record(qint64 nowMs) {
    m_samples.emplace_back(nowMs, sentBytes());
    // Keeps one sample older than the window, so the rate spans the whole window.
    while (m_samples.size() > 2 && m_samples[1].first <= nowMs - kRateWindowMs)
        m_samples.pop_front();
}

TransferProgress UploadProgressMeter::snapshot(qint64 nowMs) const {
    TransferProgress progress;
    progress.bytesTotal = m_total;
    progress.bytesSent = m_samples.back().second;
    // The span runs to nowMs and not to the last sample, so the rate sinks while nothing is sent.
    // 600 bytes since a sample 3000 ms ago give 200 bytes per second; with 400 bytes left that is
    // 2 seconds.
    const auto& [oldestMs, oldestBytes] = m_samples.front();
    const qint64 spanMs = nowMs - oldestMs;
    if (spanMs > 0 && progress.bytesSent > oldestBytes)
        progress.bytesPerSecond =
            double(progress.bytesSent - oldestBytes) * 1000.0 / double(spanMs);
    if (progress.bytesPerSecond > 0)
        progress.secondsLeft = double(m_total - progress.bytesSent) / progress.bytesPerSecond;
    return progress;
}

bool UploadProgressMeter::takeReportSlot(qint64 nowMs) {
    // A negative m_lastReportMs means that no report was made yet, so the first call gets its
    // slot.
    if (m_lastReportMs >= 0 && nowMs - m_lastReportMs < kReportIntervalMs)
        return false;
    m_lastReportMs = nowMs;
    return true;
}

QString UploadProgressMeter::describe(const TransferProgress& progress) {
    QString text =
        formatBytes(progress.bytesSent) + QStringLiteral(" of ") + formatBytes(progress.bytesTotal);
    if (progress.bytesPerSecond > 0)
        text += QStringLiteral(" · ") + formatBytes(qint64(progress.bytesPerSecond)) +
                QStringLiteral("/s");
    if (progress.secondsLeft) {
        // Rounding up keeps "0 s left" away while bytes remain: 61.2 becomes 62, shown as "1 min 2
        // s left".
        const qint64 seconds = qint64(std::ceil(*progress.secondsLeft));
        text += QStringLiteral(" · ");
        if (seconds < 60)
            text += QStringLiteral("%1 s left").arg(seconds);
        else
            text += QStringLiteral("%1 min %2 s left").arg(seconds / 60).arg(seconds % 60);
    }
    return text;
}

} // namespace vok
