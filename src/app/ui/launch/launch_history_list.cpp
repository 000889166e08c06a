/*
 * Turns launch records into a column of rows under a bold header, in the order given, and hides
 * the whole widget while there are none. setRecords() drops the old rows and builds new ones
 * whenever the list differs from the one shown. Each row takes its wording from textsOf(), so the
 * visible labels and the accessible texts come from the same strings.
 */
#include "ui/launch/launch_history_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "publish/launch_history.h"
#include "ui/controls/accessibility.h"
#include "ui/controls/retire_widget.h"
#include "ui/theme/fonts.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"

namespace vok {

namespace {

// Plain text format matters here: QLabel would otherwise guess the format, and a failure message
// holding markup would be rendered instead of shown as written.
QLabel* textLabel(QWidget* parent, int pixelSize, ColorRole role, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    Theme::bindTextColor(label, {role});
    return label;
}

// One launch: a mark of how it ended beside its texts.
QWidget* entryWidget(const LaunchRecord& record, QWidget* parent) {
    auto* entry = new QWidget(parent);
    entry->setObjectName(QStringLiteral("historyEntry"));
    Accessibility::setRole(entry, QAccessible::ListItem);
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(12);
    auto* mark = new QLabel(entry);
    mark->setObjectName(QStringLiteral("historyMark"));
    const ColorRole role = record.success ? ColorRole::tertiary : ColorRole::error;
    // Without the icon font the mark falls back to text; the fixed width below keeps the text
    // columns of the rows aligned in both cases.
    if (const auto font = Icons::font(20)) {
        mark->setFont(*font);
        mark->setText(Icons::character(record.success ? Icon::checkCircle : Icon::error));
    } else {
        mark->setText(Icons::fallbackText(record.success ? Icon::checkCircle : Icon::error));
    }
    mark->setFixedWidth(24);
    mark->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Theme::bindTextColor(mark, {role});
    row->addWidget(mark, 0, Qt::AlignTop);

    const LaunchHistoryList::EntryTexts texts = LaunchHistoryList::textsOf(record);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    QLabel* title = textLabel(entry, 14, ColorRole::onSurface, "historyTitle");
    title->setText(texts.title);
    column->addWidget(title);
    QLabel* details = textLabel(entry, 12, ColorRole::onSurfaceVariant, "historyDetails");
    details->setText(texts.details);
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(details);
    if (!texts.failure.isEmpty()) {
        QLabel* failure = textLabel(entry, 12, ColorRole::error, "historyFailure");
        failure->setText(texts.failure);
        failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(failure);
    }
    row->addLayout(column, 1);
    entry->setAccessibleName(texts.title);
    // Joined into one description, a failed launch reads as its details, then ". ", then the
    // message; without a message the details stand alone.
    entry->setAccessibleDescription(texts.details + (texts.failure.isEmpty()
                                                         ? QString()
                                                         : QStringLiteral(". ") + texts.failure));
    return entry;
}

} // namespace

LaunchHistoryList::EntryTexts LaunchHistoryList::textsOf(const LaunchRecord& record) {
    EntryTexts texts;
    const QString when = QLocale().toString(record.started, QLocale::ShortFormat);
    // The + binds tighter than the ?:, so the step suffix belongs to the failed case only. A
    // failure in step "Upload" gives "<when> · Failed at Upload", and one with no step recorded
    // ends at "Failed".
    texts.title = record.success ? QStringLiteral("%1 · Launched").arg(when)
                                 : QStringLiteral("%1 · Failed").arg(when) +
                                       (record.failedStep.isEmpty()
                                            ? QString()
                                            : QStringLiteral(" at ") + record.failedStep);
    const QStringList details = LaunchHistory::detailsOf(record);
    texts.details = details.join(QStringLiteral(" · "));
    // A message on a successful record is dropped here, which also keeps entryWidget() from adding
    // a failure label.
    texts.failure = record.success ? QString() : record.message;
    return texts;
}

LaunchHistoryList::LaunchHistoryList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("launchHistory"));
    Accessibility::setRole(this, QAccessible::List);
    setAccessibleName(QStringLiteral("Earlier launches"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 0);
    layout->setSpacing(4);
    m_header = textLabel(this, 14, ColorRole::primary, "historyHeader");
    QFont font = m_header->font();
    font.setBold(true);
    m_header->setFont(font);
    m_header->setText(QStringLiteral("Earlier launches"));
    layout->addWidget(m_header);
    m_entries = new QVBoxLayout;
    m_entries->setSpacing(0);
    layout->addLayout(m_entries);
    setVisible(false);
}

void LaunchHistoryList::setRecords(const QList<LaunchRecord>& records) {
    // An equal list keeps the existing rows. An empty first list also returns here, which is right
    // because the constructor already hid the widget.
    if (records == m_records)
        return;
    m_records = records;
    // takeAt() hands over the layout item but leaves its widget a child of this list, so the two
    // are disposed of separately. It returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = m_entries->takeAt(0)) {
        retireWidget(item->widget());
        delete item;
    }
    for (const LaunchRecord& record : records)
        m_entries->addWidget(entryWidget(record, this));
    setVisible(!records.isEmpty());
}

} // namespace vok
