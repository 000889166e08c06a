#pragma once

#include <deque>
#include <vector>

#include <QList>
#include <QString>
#include <QtGlobal>

#include "models/transfer_progress.h"

namespace vok {

// Measures an upload of chunks as it goes, from the transfers' own progress (bytes of each
// request body sent) rather than only at chunk ends. Progress is counted in the parts' bytes: a
// chunk whose body is half sent counts half of its parts' bytes. The rate is taken over the
// last few seconds, and the time left is what remains at that rate. Times are milliseconds on
// any steady clock.
class UploadProgressMeter {
public:
    static constexpr qint64 kReportIntervalMs = 250;
    static constexpr qint64 kRateWindowMs = 3000;

    // partBytes: the bytes of the parts in each chunk, in chunk order.
    explicit UploadProgressMeter(QList<qint64> partBytes, qint64 startMs = 0);

    // A chunk's request body has sent bodySent of bodyTotal bytes.
    void chunkProgress(int index, qint64 bodySent, qint64 bodyTotal, qint64 nowMs);
    // A chunk is through (whatever its transfer reported).
    void chunkDone(int index, qint64 nowMs);

    TransferProgress snapshot(qint64 nowMs) const;
    // Whether a report is due: the first one, then at most one per interval. Marks it as made.
    bool takeReportSlot(qint64 nowMs);

    // "12.4 MB of 40.0 MB · 3.1 MB/s · 9 s left", as the launch view shows it.
    static QString describe(const TransferProgress& progress);

private:
    void record(qint64 nowMs);
    qint64 sentBytes() const;

    QList<qint64> m_partBytes;
    std::vector<double> m_fractions;
    qint64 m_total = 0;
    // (time, bytes sent) samples within the rate window.
    std::deque<std::pair<qint64, qint64>> m_samples;
    qint64 m_lastReportMs = -1;
};

} // namespace vok
