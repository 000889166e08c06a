/*
 * Turns presses, moves, releases and Alt+arrow keys seen by an application-wide event filter into
 * reorder requests for a column of keyed widgets. A left press on an item is only remembered; once
 * the pointer has travelled far enough, startDrag() puts up a floating copy, updateDrag() keeps
 * working out the drop position, and finishDrag() clears the drag and may emit reordered(). The
 * order in m_items changes only in sync(), which can also run in the middle of a drag and ends it
 * if the dragged item is gone.
 */
#include "ui/controls/reorderable_list.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/controls/retire_widget.h"
#include "ui/theme/theme.h"

namespace vok {

namespace {

constexpr int kAutoScrollMargin = 32;
constexpr int kAutoScrollStep = 12;

} // namespace

// The function-local static registers the type on the first call, so later calls return the same
// number and receivers can compare against it.
QEvent::Type ReorderableList::dragStartedEventType() {
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

ReorderableList::ReorderableList(QWidget* parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The indicator is a child but is not added to m_layout: it lies over the items, and
    // updateDrag() places it by hand.
    m_indicator = new QWidget(this);
    m_indicator->setObjectName(QStringLiteral("dropIndicator"));
    m_indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_indicator->setAutoFillBackground(true);
    m_indicator->hide();
    m_autoScroll.setInterval(16);
    connect(&m_autoScroll, &QTimer::timeout, this, &ReorderableList::autoScroll);
    // Mouse events go to the widget under the pointer, so the list would miss presses its items
    // accept. A filter on the application sees them first, which needs a QApplication to exist
    // before any list.
    qApp->installEventFilter(this);
}

ReorderableList::~ReorderableList() {
    qApp->removeEventFilter(this);
    // The ghost belongs to the window, not to this list, so it would outlive a list destroyed
    // during a drag. If the window went first, the QPointer is null and the delete does nothing.
    delete m_ghost.data();
}

void ReorderableList::sync(const QStringList& keys, const Factory& factory) {
    QList<std::pair<QString, QWidget*>> items;
    items.reserve(keys.size());
    for (const QString& key : keys) {
        // item() searches the old m_items, which must therefore stay untouched until the new list
        // is complete.
        QWidget* widget = item(key);
        if (!widget) {
            widget = factory(key);
            widget->setParent(this);
        }
        items.append({key, widget});
    }
    // The press that led here may still be on its way to one of the items that go.
    for (const auto& [key, widget] : m_items)
        if (!keys.contains(key))
            retireWidget(widget);

    bool sameOrder = items.size() == m_items.size();
    for (qsizetype i = 0; sameOrder && i < items.size(); ++i)
        sameOrder = items[i].second == m_items[i].second;
    // This has to come after the order comparison, which needs the old list, and before the drag
    // check below, where indexOf() must search the new one.
    m_items = items;
    // A drag whose item went away ends; one whose item moved goes on from its new place.
    if (m_pressItem && indexOf(m_pressItem) < 0) {
        if (m_dragging)
            finishDrag(false);
        m_pressItem = nullptr;
    }
    // With the same widgets in the same order the layout is left alone. Otherwise it is emptied
    // and refilled, as addWidget() only appends.
    if (sameOrder && m_layout->count() == items.size())
        return;
    while (m_layout->count() > 0)
        m_layout->takeAt(0);
    for (const auto& [key, widget] : m_items) {
        m_layout->addWidget(widget);
        widget->show();
    }
}

QWidget* ReorderableList::item(const QString& key) const {
    for (const auto& [itemKey, widget] : m_items)
        if (itemKey == key)
            return widget;
    return nullptr;
}

QWidget* ReorderableList::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items[index].second : nullptr;
}

QStringList ReorderableList::keys() const {
    QStringList keys;
    for (const auto& [key, widget] : m_items)
        keys.append(key);
    return keys;
}

void ReorderableList::setSpacing(int spacing) {
    m_layout->setSpacing(spacing);
}

void ReorderableList::setDragExcluded(std::function<bool(const QWidget*)> excluded) {
    m_excluded = std::move(excluded);
}

// Only middles strictly above y count. With middles 20, 60 and 100, y = 70 gives 2, y = 60 gives 1
// and y = 150 gives 3, which is the position after the last item.
int ReorderableList::insertionIndex(const QList<int>& middles, int y) {
    int index = 0;
    for (const int middle : middles)
        if (middle < y)
            ++index;
    return index;
}

int ReorderableList::indexOf(const QWidget* item) const {
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items[i].second == item)
            return int(i);
    return -1;
}

int ReorderableList::indexOfItemContaining(const QWidget* widget) const {
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const QWidget* item = m_items[i].second;
        if (item == widget || item->isAncestorOf(widget))
            return int(i);
    }
    return -1;
}

// The values are in the list's own coordinates, as y must be when compared with them. A dragged
// item keeps its place in the layout, so its middle counts too.
QList<int> ReorderableList::middles() const {
    QList<int> middles;
    for (const auto& [key, widget] : m_items)
        middles.append(widget->geometry().center().y());
    return middles;
}

bool ReorderableList::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!widget || m_dragging || mouse->button() != Qt::LeftButton || !isAncestorOf(widget))
            break;
        // A press that travels up through parents is seen once per parent: the first sighting
        // names the widget that was pressed.
        if (m_pressItem && mouse->timestamp() == m_pressTimestamp)
            break;
        const int index = indexOfItemContaining(widget);
        if (index < 0 || (m_excluded && m_excluded(widget)))
            break;
        m_pressItem = m_items[index].second;
        m_pressTimestamp = mouse->timestamp();
        m_pressGlobal = mouse->globalPosition().toPoint();
        // Where in the item the press landed; updateDrag() subtracts it so that the ghost stays
        // under the pointer at the same spot.
        m_pressOffset = m_items[index].second->mapFromGlobal(m_pressGlobal);
        m_pressReceiver = widget;
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_pressItem)
            break;
        if (!(mouse->buttons() & Qt::LeftButton)) {
            m_pressItem = nullptr;
            break;
        }
        const QPoint global = mouse->globalPosition().toPoint();
        // Until the pointer has moved the platform's drag distance, moves pass through untouched
        // and the press can still become a click. From then on they are swallowed, so the widgets
        // below see none of the drag.
        if (!m_dragging &&
            (global - m_pressGlobal).manhattanLength() >= QApplication::startDragDistance())
            startDrag();
        if (m_dragging) {
            updateDrag(global);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        if (m_dragging) {
            // The release may be at a point no move reported, so the drop position is worked out
            // again before the drop.
            updateDrag(mouse->globalPosition().toPoint());
            finishDrag(true);
            return true;
        }
        m_pressItem = nullptr;
        break;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (m_dragging) {
            if (key->key() == Qt::Key_Escape) {
                finishDrag(false);
                return true;
            }
            break;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        // Alt must be the only modifier. Exclusion is not consulted here, so the keys also work
        // from widgets that start no drag.
        if (!widget || key->modifiers() != Qt::AltModifier || !isAncestorOf(widget))
            break;
        const int index = indexOfItemContaining(widget);
        if (index < 0)
            break;
        if (key->key() == Qt::Key_Up && index > 0) {
            emit reordered(index, index - 1);
            return true;
        }
        if (key->key() == Qt::Key_Down && index + 1 < count()) {
            // The new index is counted with the item still in place: item 2 moving down goes
            // before item 4, so (2, 4) is emitted, while moving up emits (2, 1).
            emit reordered(index, index + 2);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ReorderableList::startDrag() {
    m_dragging = true;
    QWidget* dragged = m_pressItem;
    // The press becomes the drag: no click may follow, and a pressed button lets go.
    if (m_pressReceiver) {
        if (auto* button = qobject_cast<QAbstractButton*>(m_pressReceiver.data()))
            button->setDown(false);
        QEvent started(dragStartedEventType());
        QApplication::sendEvent(m_pressReceiver, &started);
    }

    // The item follows the pointer as a lifted copy while its place shows it faded.
    QWidget* window = this->window();
    auto* ghost = new QLabel(window);
    ghost->setObjectName(QStringLiteral("dragGhost"));
    // The copy is grabbed before the fade is set below, or the ghost would be faded as well.
    ghost->setPixmap(dragged->grab());
    ghost->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* shadow = new QGraphicsDropShadowEffect(ghost);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    shadow->setColor(Theme::instance().color(ColorRole::shadow, 0.35));
    ghost->setGraphicsEffect(shadow);
    ghost->resize(dragged->size());
    ghost->show();
    ghost->raise();
    m_ghost = ghost;

    auto* faded = new QGraphicsOpacityEffect(dragged);
    faded->setOpacity(0.3);
    // A widget holds one graphics effect, so the fade replaces any the item had, and finishDrag()
    // leaves it with none.
    dragged->setGraphicsEffect(faded);

    QPalette palette = m_indicator->palette();
    palette.setColor(QPalette::Window, Theme::instance().color(ColorRole::primary));
    m_indicator->setPalette(palette);
    m_autoScroll.start();
}

void ReorderableList::updateDrag(const QPoint& globalPosition) {
    m_lastGlobal = globalPosition;
    QWidget* dragged = m_pressItem;
    if (m_ghost) {
        const QPoint topLeft =
            m_ghost->parentWidget()->mapFromGlobal(globalPosition - m_pressOffset);
        // The ghost keeps the item's own x and follows the pointer only vertically.
        const int x = dragged->mapTo(m_ghost->parentWidget(), QPoint(0, 0)).x();
        m_ghost->move(x, topLeft.y());
    }
    const int y = mapFromGlobal(globalPosition).y();
    m_dropIndex = insertionIndex(middles(), y);

    int lineY;
    if (m_dropIndex < count())
        lineY = m_items[m_dropIndex].second->geometry().top() - m_layout->spacing() / 2;
    else
        lineY = m_items.isEmpty() ? 0 : m_items.last().second->geometry().bottom() + 1;
    // The line is 2 pixels high and centred on lineY. With a spacing of 8 and an item top at 48,
    // lineY is 44 and the line starts at 43. The bounds keep it visible at the first and last
    // positions.
    m_indicator->setGeometry(0, qBound(0, lineY - 1, height() - 2), width(), 2);
    m_indicator->show();
    m_indicator->raise();
}

void ReorderableList::finishDrag(bool drop) {
    m_autoScroll.stop();
    // Both indexes are read before the state they come from is reset.
    const int from = indexOf(m_pressItem);
    const int to = m_dropIndex;
    if (m_pressItem)
        m_pressItem->setGraphicsEffect(nullptr);
    delete m_ghost.data();
    m_indicator->hide();
    m_dragging = false;
    m_pressItem = nullptr;
    m_dropIndex = -1;
    // Emitted last, because a receiver may call sync() at once and must find no drag in progress.
    // A drop on the item's own place is reported too.
    if (drop && from >= 0 && to >= 0)
        emit reordered(from, to);
}

QScrollArea* ReorderableList::scrollArea() const {
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(ancestor))
            return area;
    return nullptr;
}

// Runs on each timer tick, so scrolling goes on while the pointer rests near an edge. In a
// viewport 400 high, y below 32 scrolls up and y above 368 scrolls down, 12 per tick; points
// outside the viewport count as well.
void ReorderableList::autoScroll() {
    QScrollArea* area = scrollArea();
    if (!m_dragging || !area)
        return;
    const QPoint inViewport = area->viewport()->mapFromGlobal(m_lastGlobal);
    QScrollBar* bar = area->verticalScrollBar();
    int step = 0;
    if (inViewport.y() < kAutoScrollMargin)
        step = -kAutoScrollStep;
    else if (inViewport.y() > area->viewport()->height() - kAutoScrollMargin)
        step = kAutoScrollStep;
    if (step == 0)
        return;
    const int before = bar->value();
    bar->setValue(before + step);
    // The items have moved under a pointer that did not, so the drop position has to be worked out
    // again. At the end of the range the bar keeps its value and nothing is redone.
    if (bar->value() != before)
        updateDrag(m_lastGlobal);
}

} // namespace vok
