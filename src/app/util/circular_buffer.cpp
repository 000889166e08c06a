#include "util/circular_buffer.h"

#include <algorithm>

#include <QStringView>

namespace vok {

namespace {

// A plain loop that the compiler turns into vector instructions.
qsizetype countLineBreaks(QStringView text) {
    const char16_t* data = text.utf16();
    const qsizetype size = text.size();
    qsizetype count = 0;
    for (qsizetype i = 0; i < size; ++i)
        count += data[i] == u'\n';
    return count;
}

// The position just after the count-th line break at or after from.
qsizetype afterLineBreaks(QStringView text, qsizetype from, qsizetype count) {
    for (; count > 0; --count)
        from = text.indexOf(u'\n', from) + 1;
    return from;
}

} // namespace

CircularBuffer::CircularBuffer(qsizetype capacity) : m_capacity(std::max<qsizetype>(capacity, 1)) {}

void CircularBuffer::append(const QString& text) {
    if (text.isEmpty())
        return;

    const qsizetype pieces = countLineBreaks(text) + 1;
    Segment segment;
    if (pieces > m_capacity) {
        // Pieces that the same append would push out again are never stored, and the tail is
        // copied so that the buffer does not hold on to a text much larger than what it keeps.
        const qsizetype tailStart = afterLineBreaks(text, 0, pieces - m_capacity);
        segment.text = QString(text.constData() + tailStart, text.size() - tailStart);
        segment.lines = m_capacity;
    } else {
        segment.text = text;
        segment.lines = pieces;
    }

    const qsizetype overflow = m_lineCount + segment.lines - m_capacity;
    if (overflow >= m_lineCount) {
        m_segments.clear();
        m_lineCount = 0;
    } else if (overflow > 0) {
        dropOldest(overflow);
    }
    m_lineCount += segment.lines;
    m_segments.push_back(std::move(segment));

    m_content = QString();
    m_contentValid = false;
}

QString CircularBuffer::content() const {
    if (!m_contentValid) {
        qsizetype size = m_segments.empty() ? 0 : qsizetype(m_segments.size()) - 1;
        for (const Segment& segment : m_segments)
            size += segment.text.size() - segment.start;
        QString joined;
        joined.reserve(size);
        for (const Segment& segment : m_segments) {
            if (&segment != &m_segments.front())
                joined.append(u'\n');
            joined.append(QStringView(segment.text).sliced(segment.start));
        }
        m_content = joined;
        m_contentValid = true;
    }
    return m_content;
}

QStringList CircularBuffer::lines() const {
    QStringList result;
    result.reserve(m_lineCount);
    for (const Segment& segment : m_segments) {
        const QStringView text = QStringView(segment.text).sliced(segment.start);
        qsizetype lineStart = 0;
        for (;;) {
            const qsizetype lineEnd = text.indexOf(u'\n', lineStart);
            if (lineEnd < 0) {
                result.append(text.sliced(lineStart).toString());
                break;
            }
            result.append(text.sliced(lineStart, lineEnd - lineStart).toString());
            lineStart = lineEnd + 1;
        }
    }
    return result;
}

void CircularBuffer::clear() {
    m_segments.clear();
    m_lineCount = 0;
    m_content = QString();
    m_contentValid = true;
}

void CircularBuffer::dropOldest(qsizetype count) {
    // Only called with lines to spare, so the oldest segment that stays keeps a line.
    m_lineCount -= count;
    while (count >= m_segments.front().lines) {
        count -= m_segments.front().lines;
        m_segments.pop_front();
    }
    Segment& oldest = m_segments.front();
    oldest.start = afterLineBreaks(oldest.text, oldest.start, count);
    oldest.lines -= count;
}

} // namespace vok
