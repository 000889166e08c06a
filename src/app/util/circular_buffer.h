#pragma once

#include <deque>

#include <QString>
#include <QStringList>

namespace vok {

// The most recent lines of one task's output, bounded by a line count so that a task that
// prints forever costs a fixed amount of memory.
//
// Every append splits its text at "\n" into pieces that each become a line of their own: a
// piece is never joined to the line that the previous append ended with. A text that ends with
// "\n" therefore leaves an empty last line.
//
// Since an append's pieces never join earlier lines, the buffer keeps each appended text whole,
// as a segment that shares the caller's string instead of copying it, with the offset of its
// first kept line and its number of kept lines. Dropping old lines pops whole segments and moves
// the offset into the oldest one. Each character is thus scanned once when appended (to count its
// line breaks) and at most once more when it is dropped, and copied only when content() joins the
// segments, at most once per change: a task that prints megabytes a second costs little more than
// reading them.
class CircularBuffer {
public:
    // The capacity of every output buffer the store creates.
    static constexpr qsizetype defaultCapacity = 10000;

    // A capacity below 1 is taken as 1: a buffer must be able to hold the line it just added.
    explicit CircularBuffer(qsizetype capacity = defaultCapacity);

    qsizetype capacity() const { return m_capacity; }
    qsizetype lineCount() const { return m_lineCount; }
    bool isEmpty() const { return m_lineCount == 0; }

    // Adds the pieces of text as new lines, dropping the oldest lines beyond capacity. The empty
    // text changes nothing.
    void append(const QString& text);

    // The kept lines, oldest first, joined with "\n"; the empty text when there are no lines.
    QString content() const;

    // The kept lines, oldest first.
    QStringList lines() const;

    void clear();

private:
    // One append's text; its kept lines start at start and run to the end of text.
    struct Segment {
        QString text;
        qsizetype start = 0;
        qsizetype lines = 0;
    };

    void dropOldest(qsizetype count);

    qsizetype m_capacity;
    std::deque<Segment> m_segments;
    qsizetype m_lineCount = 0;
    // What content() last returned; valid until the next change.
    mutable QString m_content;
    mutable bool m_contentValid = true;
};

} // namespace vok
