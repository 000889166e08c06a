#pragma once

#include <deque>

#include <QString>
#include <QStringList>

namespace vok {

// The most recent lines of one task's output, bounded by a line count so that a task that
// prints forever costs a fixed amount of memory.
//
// The appended texts form one stream, as a terminal shows it: an append goes on with the line
// that the previous one left open, so a line that arrives in two reads is one line, and an
// escape sequence split across reads is whole again. Lines are the pieces between "\n"; the
// last one is the open line, empty after a text that ends with "\n". An open line longer than
// kMaxOpenLine characters is broken there, so that a program that never prints a line break
// cannot grow one line without bound.
//
// The buffer keeps each appended text whole, as a segment that shares the caller's string
// instead of copying it, with the offset of its first kept character and its number of line
// breaks. Dropping old lines pops whole segments and moves the offset into the oldest one. Each
// character is thus scanned once when appended (to count its line breaks) and at most once more
// when it is dropped, and copied only when content() joins the segments, at most once per
// change: a task that prints megabytes a second costs little more than reading them.
class CircularBuffer {
public:
    // The capacity of every output buffer the store creates.
    static constexpr qsizetype defaultCapacity = 10000;
    // The longest open line, in UTF-16 code units, before it is broken.
    static constexpr qsizetype kMaxOpenLine = 64 * 1024;

    // A capacity below 1 is taken as 1: a buffer must be able to hold the line it just added.
    explicit CircularBuffer(qsizetype capacity = defaultCapacity);

    qsizetype capacity() const { return m_capacity; }
    // Complete lines, and the open line when it holds text.
    qsizetype lineCount() const { return m_breaks + (m_openLength > 0 ? 1 : 0); }
    bool isEmpty() const { return m_segments.empty(); }

    // Continues the output with text, dropping the oldest lines beyond capacity. The empty text
    // changes nothing.
    void append(const QString& text);

    // The kept output as it was appended, from the first kept line on; the empty text when
    // nothing is kept.
    QString content() const;

    // The kept lines, oldest first; the open line when it holds text.
    QStringList lines() const;

    void clear();

private:
    // One append's text; what is kept of it starts at start and runs to its end, with breaks
    // line breaks.
    struct Segment {
        QString text;
        qsizetype start = 0;
        qsizetype breaks = 0;
    };

    // Text with a line break put into every run of more than kMaxOpenLine characters without
    // one, counting the openLength characters that the open line already holds.
    static QString breakLongLines(const QString& text, qsizetype openLength);
    void dropOldest(qsizetype count);

    qsizetype m_capacity;
    std::deque<Segment> m_segments;
    // Line breaks in what is kept.
    qsizetype m_breaks = 0;
    // Characters of the open line.
    qsizetype m_openLength = 0;
    // What content() last returned; valid until the next change.
    mutable QString m_content;
    mutable bool m_contentValid = true;
};

} // namespace vok
