#include "util/circular_buffer.h"

#include <algorithm>

#include <QStringView>

namespace vok {

namespace {

// Compacting a small dead prefix is not worth a move of the live text.
constexpr qsizetype kMinimumDeadPrefix = 4096;

} // namespace

CircularBuffer::CircularBuffer(qsizetype capacity) : m_capacity(std::max<qsizetype>(capacity, 1)) {}

void CircularBuffer::append(const QString& text) {
    if (text.isEmpty())
        return;

    const QStringView view(text);
    const qsizetype pieces = view.count(u'\n') + 1;

    // Pieces that the same append would push out again are never stored: a single append with
    // many more lines than the capacity costs no more than its tail.
    qsizetype tailStart = 0;
    for (qsizetype skip = pieces - m_capacity; skip > 0; --skip)
        tailStart = view.indexOf(u'\n', tailStart) + 1;
    const qsizetype added = std::min(pieces, m_capacity);

    const qsizetype overflow = lineCount() + added - m_capacity;
    if (overflow >= lineCount()) {
        // Everything already kept goes; keep the allocation for what follows.
        m_text.truncate(0);
        m_start = 0;
        m_lineLengths.clear();
    } else if (overflow > 0) {
        dropOldest(overflow);
    }

    if (!m_lineLengths.empty())
        m_text.append(u'\n');
    const QStringView tail = view.sliced(tailStart);
    m_text.append(tail);

    qsizetype lineStart = 0;
    for (;;) {
        const qsizetype lineEnd = tail.indexOf(u'\n', lineStart);
        if (lineEnd < 0) {
            m_lineLengths.push_back(tail.size() - lineStart);
            break;
        }
        m_lineLengths.push_back(lineEnd - lineStart);
        lineStart = lineEnd + 1;
    }

    m_content = QString();
    m_contentValid = false;
}

QString CircularBuffer::content() const {
    if (!m_contentValid) {
        // A copy of its own, so that the next append can grow m_text in place instead of
        // detaching it from the text that the caller keeps.
        m_content = QString(m_text.constData() + m_start, m_text.size() - m_start);
        m_contentValid = true;
    }
    return m_content;
}

QStringList CircularBuffer::lines() const {
    QStringList result;
    result.reserve(lineCount());
    qsizetype position = m_start;
    for (const qsizetype length : m_lineLengths) {
        result.append(m_text.sliced(position, length));
        position += length + 1;
    }
    return result;
}

void CircularBuffer::clear() {
    m_text.clear();
    m_start = 0;
    m_lineLengths.clear();
    m_content = QString();
    m_contentValid = true;
}

void CircularBuffer::dropOldest(qsizetype count) {
    // Only called with lines to spare, so every dropped line is followed by its separator.
    for (qsizetype i = 0; i < count; ++i) {
        m_start += m_lineLengths.front() + 1;
        m_lineLengths.pop_front();
    }
    compactIfWasteful();
}

void CircularBuffer::compactIfWasteful() {
    // Once the dropped prefix is larger than the live text, moving the live text costs less than
    // the drops that made the prefix, so each character is moved a bounded number of times.
    if (m_start < kMinimumDeadPrefix || m_start < m_text.size() - m_start)
        return;
    m_text.remove(0, m_start);
    m_start = 0;
}

} // namespace vok
