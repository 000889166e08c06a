#include "models/step_log.h"

#include <algorithm>

namespace vok {

namespace {

// Lines after the head that the storage keeps: the tail of the newest value, and as many again
// for older values that still show lines which the newest no longer does.
constexpr qsizetype kKeptAfterHead = 2 * StepLog::kTailLines;

} // namespace

struct StepLog::Storage {
    QStringList head;          // the first kHeadLines lines
    std::vector<QString> ring; // line i after the head is at i % kKeptAfterHead
    qint64 count = 0;          // the lines written, by whichever value
};

StepLog::StepLog(const QStringList& lines) {
    for (const QString& line : lines)
        *this = appended(line);
}

StepLog StepLog::appended(const QString& line) const {
    StepLog next;
    if (m_storage && m_storage->count == m_count) {
        // The newest value: the line goes into the shared storage.
        next.m_storage = m_storage;
    } else {
        // An older value (or none yet): a storage of its own, with the lines it shows.
        next.m_storage = std::make_shared<Storage>();
        for (qint64 i = 0; i < std::min<qint64>(m_count, kHeadLines); ++i)
            next.m_storage->head.append(at(i));
        next.m_storage->ring.resize(kKeptAfterHead);
        const qint64 start = tailStart();
        for (qint64 i = start; i < m_count; ++i)
            next.m_storage->ring[static_cast<size_t>((i - kHeadLines) % kKeptAfterHead)] = at(i);
        next.m_storage->count = m_count;
    }
    Storage& storage = *next.m_storage;
    if (storage.count < kHeadLines) {
        storage.head.append(line);
    } else {
        if (storage.ring.empty())
            storage.ring.resize(kKeptAfterHead);
        storage.ring[static_cast<size_t>((storage.count - kHeadLines) % kKeptAfterHead)] = line;
    }
    ++storage.count;
    next.m_count = storage.count;
    return next;
}

qint64 StepLog::tailStart() const {
    if (m_count <= kHeadLines)
        return m_count;
    qint64 start = std::max<qint64>(kHeadLines, m_count - kTailLines);
    // Lines the newer values pushed out of the storage are not shown.
    if (m_storage)
        start = std::max<qint64>(start, m_storage->count - kKeptAfterHead);
    return std::min(start, m_count);
}

qint64 StepLog::omitted() const {
    return m_count <= kHeadLines ? 0 : tailStart() - kHeadLines;
}

const QString& StepLog::at(qint64 index) const {
    if (index < kHeadLines)
        return m_storage->head[index];
    return m_storage->ring[static_cast<size_t>((index - kHeadLines) % kKeptAfterHead)];
}

QString StepLog::omissionLine(qint64 omitted) {
    return QStringLiteral("\u2026 %1 more messages").arg(omitted);
}

QStringList StepLog::lines() const {
    return linesSince(0);
}

QStringList StepLog::linesSince(qint64 from) const {
    QStringList result;
    from = std::max<qint64>(from, 0);
    if (from >= m_count)
        return result;
    const qint64 headEnd = std::min<qint64>(m_count, kHeadLines);
    for (qint64 i = from; i < headEnd; ++i)
        result.append(at(i));
    const qint64 start = tailStart();
    const qint64 first = std::max(from, headEnd);
    if (first < start)
        result.append(omissionLine(start - first));
    for (qint64 i = std::max(first, start); i < m_count; ++i)
        result.append(at(i));
    return result;
}

} // namespace vok
