#pragma once

#include <QList>
#include <QWidget>

#include "models/launch_record.h"

class QLabel;
class QVBoxLayout;

namespace vok {

// A site's earlier launches under its launch view, newest first: when each started and how it
// ended, what it sent and how long it took, its bundle, and for a failure the step and message.
class LaunchHistoryList : public QWidget {
    Q_OBJECT
public:
    explicit LaunchHistoryList(QWidget* parent = nullptr);

    void setRecords(const QList<LaunchRecord>& records);
    const QList<LaunchRecord>& records() const { return m_records; }

    // The texts of one entry: its title, its details, and a failure's message (empty when none).
    struct EntryTexts {
        QString title;
        QString details;
        QString failure;
    };
    static EntryTexts textsOf(const LaunchRecord& record);

private:
    QList<LaunchRecord> m_records;
    QLabel* m_header;
    QVBoxLayout* m_entries;
};

} // namespace vok
