#pragma once

#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

namespace vok {

// The log lines of a launch step, as a value that costs the same to copy and to extend whatever
// it holds. It keeps the first kHeadLines lines and the last kTailLines; the lines between are
// only counted, and shown as one line "… N more messages".
//
// The lines live in storage that the successive values of one step share: a value is the
// storage and the number of lines it had when it was made. Adding a line to the newest value
// writes it into the storage in place; adding one to an older value (which a step's history
// never does) copies what that value shows first. A value shows the same lines for as long as
// the storage still holds them: the storage keeps twice the tail, so a value that fell more
// than kTailLines lines behind the newest shows fewer lines of its tail, counted as omitted,
// never others.
class StepLog {
public:
    static constexpr qsizetype kHeadLines = 100;
    static constexpr qsizetype kTailLines = 400;

    StepLog() = default;
    explicit StepLog(const QStringList& lines);

    // This log followed by line.
    StepLog appended(const QString& line) const;

    // Every line ever added, those left out between head and tail included.
    qint64 count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // The lines between head and tail that are only counted.
    qint64 omitted() const;

    // The head, the line "… N more messages" when lines are left out, then the tail.
    QStringList lines() const;
    // The lines from the one numbered from (counting from 0 over every line added) to the end,
    // as far as they are kept; lines left out between are one line "… N more messages".
    QStringList linesSince(qint64 from) const;

    // "… N more messages".
    static QString omissionLine(qint64 omitted);

private:
    struct Storage;

    // The first line of the tail that this value shows and the storage still holds.
    qint64 tailStart() const;
    const QString& at(qint64 index) const;

    std::shared_ptr<Storage> m_storage;
    qint64 m_count = 0;
};

} // namespace vok
