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

QString CircularBuffer::breakLongLines(const QString& text, qsizetype openLength) {
    QString broken;
    qsizetype copiedUpTo = 0;
    qsizetype run = openLength;
    const QChar* data = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (data[i] == u'\n') {
            run = 0;
            continue;
        }
        if (run == kMaxOpenLine) {
            broken.append(QStringView(text).sliced(copiedUpTo, i - copiedUpTo));
            broken.append(u'\n');
            copiedUpTo = i;
            run = 0;
        }
        ++run;
    }
    if (copiedUpTo == 0)
        return text;
    broken.append(QStringView(text).sliced(copiedUpTo));
    return broken;
}

void CircularBuffer::append(const QString& given) {
    if (given.isEmpty())
        return;

    const QString text = breakLongLines(given, m_openLength);
    const qsizetype breaks = countLineBreaks(text);
    const qsizetype openAfter =
        breaks > 0 ? text.size() - text.lastIndexOf(u'\n') - 1 : m_openLength + text.size();
    Segment segment{text, 0, breaks};
    if (breaks > m_capacity) {
        // This text alone pushes out everything before it and its own first lines. Those are
        // never stored, and the tail is copied so that the buffer does not hold on to a text
        // much larger than what it keeps.
        const qsizetype keptBreaks = m_capacity - (openAfter > 0 ? 1 : 0);
        const qsizetype tailStart = afterLineBreaks(text, 0, breaks - keptBreaks);
        segment =
            Segment{QString(text.constData() + tailStart, text.size() - tailStart), 0, keptBreaks};
        m_segments.clear();
        m_breaks = 0;
    }
    m_breaks += segment.breaks;
    m_openLength = openAfter;
    m_segments.push_back(std::move(segment));
    if (const qsizetype overflow = lineCount() - m_capacity; overflow > 0)
        dropOldest(overflow);

    m_content = QString();
    m_contentValid = false;
}

QString CircularBuffer::content() const {
    if (!m_contentValid) {
        qsizetype size = 0;
        for (const Segment& segment : m_segments)
            size += segment.text.size() - segment.start;
        QString joined;
        joined.reserve(size);
        for (const Segment& segment : m_segments)
            joined.append(QStringView(segment.text).sliced(segment.start));
        m_content = joined;
        m_contentValid = true;
    }
    return m_content;
}

QStringList CircularBuffer::lines() const {
    QStringList result;
    result.reserve(lineCount());
    const QString text = content();
    qsizetype lineStart = 0;
    for (;;) {
        const qsizetype lineEnd = text.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            break;
        result.append(text.sliced(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;
    }
    if (lineStart < text.size())
        result.append(text.sliced(lineStart));
    return result;
}

void CircularBuffer::clear() {
    m_segments.clear();
    m_breaks = 0;
    m_openLength = 0;
    m_content = QString();
    m_contentValid = true;
}

void CircularBuffer::dropOldest(qsizetype count) {
    // Only called with that many complete lines kept: the open line is never dropped.
    m_breaks -= count;
    while (count > 0) {
        Segment& oldest = m_segments.front();
        if (oldest.breaks < count) {
            // Its text after its last break belongs to a line that ends in a later segment and
            // goes too.
            count -= oldest.breaks;
            m_segments.pop_front();
            continue;
        }
        oldest.start = afterLineBreaks(oldest.text, oldest.start, count);
        oldest.breaks -= count;
        count = 0;
        if (oldest.start == oldest.text.size())
            m_segments.pop_front();
    }
}

} // namespace vok
