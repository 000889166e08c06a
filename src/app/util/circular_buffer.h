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
// The lines are kept as one joined text (what content() returns) plus the length of each line,
// so that dropping the oldest line only moves a start offset. The dead prefix is compacted away
// once it outgrows the live text, which keeps append at amortised O(length of the appended text)
// however full the buffer is. content() hands out an implicitly shared copy that it refreshes at
// most once per change; the joined text itself is never shared, so appends never detach it.
class CircularBuffer {
public:
    // The capacity of every output buffer the store creates.
    static constexpr qsizetype defaultCapacity = 10000;

    // A capacity below 1 is taken as 1: a buffer must be able to hold the line it just added.
    explicit CircularBuffer(qsizetype capacity = defaultCapacity);

    qsizetype capacity() const { return m_capacity; }
    qsizetype lineCount() const { return static_cast<qsizetype>(m_lineLengths.size()); }
    bool isEmpty() const { return m_lineLengths.empty(); }

    // Adds the pieces of text as new lines, dropping the oldest lines beyond capacity. The empty
    // text changes nothing.
    void append(const QString& text);

    // The kept lines, oldest first, joined with "\n"; the empty text when there are no lines.
    QString content() const;

    // The kept lines, oldest first.
    QStringList lines() const;

    void clear();

private:
    void dropOldest(qsizetype count);
    void compactIfWasteful();

    qsizetype m_capacity;
    // The joined lines live in m_text from m_start to its end; before m_start lie dropped lines.
    QString m_text;
    qsizetype m_start = 0;
    std::deque<qsizetype> m_lineLengths;
    // What content() last returned; valid until the next change.
    mutable QString m_content;
    mutable bool m_contentValid = true;
};

} // namespace vok
