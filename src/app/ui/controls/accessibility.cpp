#include "ui/controls/accessibility.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QWidget>

#include "ui/controls/card.h"
#include "ui/controls/list_row.h"
#include "ui/controls/text_field.h"

namespace vok {

namespace {

constexpr auto kRoleProperty = "vokAccessibleRole";

// A row: a list item (or the role it was given) named by its title, whole even when it is cut
// on screen, and described by its subtitle unless it was given a description.
class AccessibleListRow : public QAccessibleWidget {
public:
    explicit AccessibleListRow(ListRow* row)
        : QAccessibleWidget(row, Accessibility::roleOf(row, QAccessible::ListItem)) {}

    QString text(QAccessible::Text kind) const override {
        const ListRow* shown = row();
        switch (kind) {
        case QAccessible::Name:
            return shown->accessibleName().isEmpty() ? shown->content().title
                                                     : shown->accessibleName();
        case QAccessible::Description:
            return shown->accessibleDescription().isEmpty()
                       ? shown->content().subtitle.value_or(QString())
                       : shown->accessibleDescription();
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (!row()->isActivatable())
            return state;
        // An item is selected; a row that stands as a button is pressed in.
        if (role() == QAccessible::ListItem) {
            state.selectable = true;
            state.selected = row()->isSelected();
        } else {
            state.checkable = true;
            state.checked = row()->isSelected();
        }
        return state;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (row()->isActivatable())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override {
        if (name == pressAction() && row()->isActivatable())
            emit row()->activated();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    ListRow* row() const { return static_cast<ListRow*>(widget()); }
};

// A widget of the app's own that Qt has no interface for: the role it was given. One that hands
// its focus to a child (a text field to its editor) leaves it to the child to say it has the
// focus, or the reader would hear two focused controls.
class AccessibleContainer : public QAccessibleWidget {
public:
    AccessibleContainer(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (widget()->focusProxy())
            state.focused = false;
        return state;
    }
};

// An item of a list; a group anywhere else.
QAccessible::Role roleBesideSiblings(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    return parent && Accessibility::roleOf(parent, QAccessible::Client) == QAccessible::List
               ? QAccessible::ListItem
               : QAccessible::Grouping;
}

// A card of a form: an item of its list, named by what its first field holds (the task's name,
// the site's name, the service), or by its radio button.
class AccessibleCard : public QAccessibleWidget {
public:
    explicit AccessibleCard(Card* card)
        : QAccessibleWidget(card, Accessibility::roleOf(card, roleBesideSiblings(card))) {}

    QString text(QAccessible::Text kind) const override {
        if (kind != QAccessible::Name || !widget()->accessibleName().isEmpty())
            return QAccessibleWidget::text(kind);
        if (const auto* field = widget()->findChild<TextField*>()) {
            const QString held = field->text().trimmed();
            return held.isEmpty() ? QStringLiteral("New entry") : held;
        }
        if (const auto* button = widget()->findChild<QAbstractButton*>())
            return button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
        return {};
    }
};

// Asked before Qt's own factory, for each class of an object from the most derived one on.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("vok::ListRow"))
        return new AccessibleListRow(static_cast<ListRow*>(widget));
    if (className == QLatin1String("vok::Card"))
        return new AccessibleCard(static_cast<Card*>(widget));
    // A plain widget, or a scroll area that stands for its content, with the role it was given.
    if (className == QLatin1String("QWidget") || className == QLatin1String("QScrollArea")) {
        const QVariant role = widget->property(kRoleProperty);
        if (role.isValid())
            return new AccessibleContainer(widget, QAccessible::Role(role.toInt()));
        if (className == QLatin1String("QWidget") && widget->focusProxy())
            return new AccessibleContainer(widget, QAccessible::Client);
    }
    return nullptr;
}

} // namespace

void Accessibility::install() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&factory);
}

void Accessibility::setRole(QWidget* widget, QAccessible::Role role) {
    widget->setProperty(kRoleProperty, int(role));
}

QAccessible::Role Accessibility::roleOf(const QWidget* widget, QAccessible::Role fallback) {
    const QVariant role = widget->property(kRoleProperty);
    return role.isValid() ? QAccessible::Role(role.toInt()) : fallback;
}

void Accessibility::notifyTextChanged(QWidget* widget) {
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent name(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&name);
    QAccessibleEvent description(widget, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&description);
}

void Accessibility::notifySelectionChanged(QWidget* widget) {
    if (!QAccessible::isActive())
        return;
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace vok
