#pragma once

#include <functional>

#include <QEvent>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace vok {

// A column of widgets, keyed by text, that the user reorders by dragging an item from anywhere
// on it (no handle, no long press) or by Alt+Up and Alt+Down on a focused item. The list itself
// never moves anything: it reports the move, and its owner changes what it shows and calls
// sync() with the new order.
//
// A move is reported as (oldIndex, newIndex) where newIndex is the insertion position counted
// before the item is taken out: moving an item one place down gives oldIndex + 2, and dropping
// it on its own place gives oldIndex or oldIndex + 1. The list does not scroll by itself; inside
// a scroll area it scrolls that area while an item is dragged near its edges.
class ReorderableList : public QWidget {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*(const QString& key)>;

    explicit ReorderableList(QWidget* parent = nullptr);
    ~ReorderableList() override;

    // Shows one item per key, in this order. Widgets of keys already shown stay (and move when
    // their place changed), new keys get factory's widget, and widgets of keys that are gone are
    // deleted.
    void sync(const QStringList& keys, const Factory& factory);
    QWidget* item(const QString& key) const;
    QWidget* itemAt(int index) const;
    QStringList keys() const;
    int count() const { return int(m_items.size()); }
    void setSpacing(int spacing);

    // Presses on widgets for which excluded holds start no drag (a card's text fields).
    void setDragExcluded(std::function<bool(const QWidget*)> excluded);

    bool isDragging() const { return m_dragging; }

    // The insertion position of a drop at y, given the vertical middles of the items in order:
    // the number of items whose middle lies above y.
    static int insertionIndex(const QList<int>& middles, int y);

    // Sent to the widget that received the press when a drag starts from it, so that it does not
    // treat the press as the start of a click.
    static QEvent::Type dragStartedEventType();

signals:
    void reordered(int oldIndex, int newIndex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int indexOf(const QWidget* item) const;
    int indexOfItemContaining(const QWidget* widget) const;
    void startDrag();
    void updateDrag(const QPoint& globalPosition);
    void finishDrag(bool drop);
    void autoScroll();
    QScrollArea* scrollArea() const;
    QList<int> middles() const;

    QVBoxLayout* m_layout;
    QList<std::pair<QString, QWidget*>> m_items;
    std::function<bool(const QWidget*)> m_excluded;

    // The item a press went to; a drag carries it.
    QPointer<QWidget> m_pressItem;
    QPoint m_pressGlobal;
    quint64 m_pressTimestamp = 0;
    QPoint m_pressOffset; // of the press within the pressed item
    QPointer<QWidget> m_pressReceiver;
    bool m_dragging = false;
    int m_dropIndex = -1;
    QPoint m_lastGlobal;
    // A child of the window, which may go first.
    QPointer<QWidget> m_ghost;
    QWidget* m_indicator = nullptr;
    QTimer m_autoScroll;
};

} // namespace vok
