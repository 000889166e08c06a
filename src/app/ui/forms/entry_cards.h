#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/controls/reorderable_list.h"
#include "ui/forms/empty_list_box.h"
#include "ui/forms/form_layout.h"
#include "util/list_reorder.h"

namespace vok {

// The entries of one list in a form (tasks, sites, API keys), shown as cards that the user
// reorders by dragging, or as a box that says the list is empty. It keeps the entries in order
// and finds them by their id; the form makes each card and fills it from its entry. Adding,
// removing and moving an entry draw the list again; typing into a card changes its entry only.
template <typename Entry> class EntryCards {
public:
    using MakeCard = std::function<QWidget*(const QString& id)>;
    using FillCard = std::function<void(QWidget* card, const Entry& entry)>;

    EntryCards(QWidget* parent, QVBoxLayout* layout, const QString& name, const QString& emptyText,
               MakeCard make, FillCard fill)
        : m_empty(new EmptyListBox(emptyText, parent)), m_list(new ReorderableList(parent)),
          m_make(std::move(make)), m_fill(std::move(fill)) {
        m_list->setObjectName(name);
        m_list->setSpacing(8);
        // A press in a text field edits it; anywhere else on a card it starts a drag.
        m_list->setDragExcluded(&FormLayout::isTextInput);
        QObject::connect(m_list, &ReorderableList::reordered, m_list,
                         [this](int oldIndex, int newIndex) {
                             if (reorderList(m_entries, oldIndex, newIndex))
                                 draw();
                         });
        layout->addWidget(m_empty);
        layout->addWidget(m_list);
    }

    QList<Entry>& entries() { return m_entries; }
    const QList<Entry>& entries() const { return m_entries; }

    Entry* find(const QString& id) {
        for (Entry& entry : m_entries)
            if (entry.id == id)
                return &entry;
        return nullptr;
    }

    void append(Entry entry) {
        m_entries.append(std::move(entry));
        draw();
    }

    void remove(const QString& id) {
        m_entries.removeIf([&id](const Entry& entry) { return entry.id == id; });
        draw();
    }

    // Shows the entries as they are now: a card per entry, in order, each filled from its entry.
    void draw() {
        QStringList ids;
        for (const Entry& entry : m_entries)
            ids.append(entry.id);
        m_empty->setVisible(m_entries.isEmpty());
        m_list->setVisible(!m_entries.isEmpty());
        m_list->sync(ids, m_make);
        for (const Entry& entry : m_entries)
            m_fill(m_list->item(entry.id), entry);
    }

private:
    EmptyListBox* m_empty;
    ReorderableList* m_list;
    MakeCard m_make;
    FillCard m_fill;
    QList<Entry> m_entries;
};

} // namespace vok
