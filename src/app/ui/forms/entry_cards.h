#pragma once

#include <functional>

#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/controls/accessibility.h"
#include "ui/controls/card.h"
#include "ui/controls/focus_order.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/reorderable_list.h"
#include "ui/controls/text_field.h"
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

    // A card in the making: the card and the column between its drag handle and its remove
    // button, where the form puts the entry's fields.
    struct NewCard {
        Card* card;
        QVBoxLayout* fields;
    };

    EntryCards(QWidget* parent, QVBoxLayout* layout, const QString& name, const QString& emptyText,
               MakeCard make, FillCard fill)
        : m_body(parent), m_empty(new EmptyListBox(emptyText, parent)),
          m_list(new ReorderableList(parent)), m_make(std::move(make)), m_fill(std::move(fill)) {
        m_list->setObjectName(name);
        Accessibility::setRole(m_list, QAccessible::List);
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

    // What assistive technology calls the list ("Tasks").
    void setAccessibleName(const QString& name) { m_list->setAccessibleName(name); }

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

    // A card for the entry with that id, named name: the drag handle at its start and a remove
    // button at its end that takes the entry out.
    NewCard newCard(const QString& id, const QString& name) {
        auto* card = new Card;
        card->setObjectName(name);
        auto* layout = new QHBoxLayout(card);
        layout->setContentsMargins(12, 10, 8, 10);
        layout->setSpacing(12);
        layout->addWidget(FormLayout::dragHandle(card), 0, Qt::AlignVCenter);
        auto* fields = new QVBoxLayout;
        fields->setSpacing(8);
        layout->addLayout(fields, 1);
        auto* removeButton = new IconButton(Icon::deleteIcon, QStringLiteral("Remove"), card);
        removeButton->setObjectName(QStringLiteral("removeButton"));
        layout->addWidget(removeButton, 0, Qt::AlignVCenter);
        QObject::connect(removeButton, &QAbstractButton::clicked, m_list,
                         [this, id] { remove(id); });
        return {card, fields};
    }

    // A text field of a card, named name. Typing in it goes straight into the member of the
    // entry with that id, without drawing the list again.
    TextField* field(const NewCard& card, const QString& label, const QString& name,
                     const QString& id, QString Entry::*member) {
        auto* field = new TextField(label, card.card);
        field->setObjectName(name);
        QObject::connect(field, &TextField::textEdited, m_list,
                         [this, id, member](const QString& text) {
                             if (Entry* entry = find(id))
                                 entry->*member = text;
                         });
        return field;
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
        // New cards come after the form's buttons in the order widgets were made.
        FocusOrder::followLayout(m_body);
    }

private:
    QWidget* m_body;
    EmptyListBox* m_empty;
    ReorderableList* m_list;
    MakeCard m_make;
    FillCard m_fill;
    QList<Entry> m_entries;
};

} // namespace vok
