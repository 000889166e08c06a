/*
 * Checks how a drag in progress copes when the list's keys change under it. The fixture fills a
 * window with three items, startDrag presses one and moves it past the drag distance, and the test
 * then syncs other keys before it sends the release. The outcome is read from isDragging and from
 * a spy on the reordered signal.
 */
#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/controls/reorderable_list.h"
#include "window_fixture.h"

namespace vok {
namespace {

using test::sendMouse;

// A list of plain items in a window, dragged with real mouse events.
class ReorderableListTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window.resize(300, 400);
        m_list = new ReorderableList(&m_window);
        m_list->resize(300, 300);
        show({"a", "b", "c"});
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }

    void show(const QStringList& keys) {
        m_list->sync(keys, [](const QString& key) {
            auto* item = new QWidget;
            item->setObjectName(key);
            // With a height of 40, the press at (20, 20) in startDrag lands halfway down the item.
            item->setFixedHeight(40);
            return item;
        });
        m_list->adjustSize();
        // Delivers posted layout events, so the geometry that a test reads next is up to date.
        QCoreApplication::processEvents();
    }

    // Presses item and moves far enough down to start a drag.
    void startDrag(QWidget* item) {
        sendMouse(item, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton);
        // With a start distance of 10, the pointer goes from y 20 to y 40, well past the
        // threshold.
        sendMouse(item, QEvent::MouseMove, QPoint(20, 20 + 2 * QApplication::startDragDistance()),
                  Qt::LeftButton);
        ASSERT_TRUE(m_list->isDragging());
    }

    QWidget m_window;
    ReorderableList* m_list = nullptr;
};

TEST_F(ReorderableListTest, AnItemThatGoesDuringItsDragEndsTheDragWithoutAMove) {
    QSignalSpy moves(m_list, &ReorderableList::reordered);
    QWidget* b = m_list->item("b");
    startDrag(b);
    show({"a", "c"});
    EXPECT_FALSE(m_list->isDragging());
    EXPECT_EQ(m_window.findChild<QWidget*>("dragGhost"), nullptr);
    // The dragged item has left the list, so the release goes to one that is still there.
    sendMouse(m_list->item("c"), QEvent::MouseButtonRelease, QPoint(20, 20), Qt::NoButton);
    EXPECT_TRUE(moves.isEmpty());
}

TEST_F(ReorderableListTest, AnItemThatMovesDuringItsDragIsReportedFromItsNewPlace) {
    QSignalSpy moves(m_list, &ReorderableList::reordered);
    QWidget* a = m_list->item("a");
    startDrag(a);
    // Another item comes in before it while it is dragged.
    show({"new", "a", "b", "c"});
    ASSERT_TRUE(m_list->isDragging());
    // Dropped below the last item.
    const QPoint belowLast = m_list->item("c")->geometry().bottomLeft() + QPoint(20, 10);
    // The event is sent to a, so the point below the last item is translated from the list's
    // coordinates into a's own.
    sendMouse(a, QEvent::MouseMove, a->mapFrom(m_list, belowLast), Qt::LeftButton);
    sendMouse(a, QEvent::MouseButtonRelease, a->mapFrom(m_list, belowLast), Qt::NoButton);
    ASSERT_EQ(moves.size(), 1);
    // The order is now new, a, b, c: a leaves from index 1, not from the 0 it had when pressed.
    // The target 4 is the gap after the last of four items, counted with a still in its place.
    EXPECT_EQ(moves[0][0].toInt(), 1);
    EXPECT_EQ(moves[0][1].toInt(), 4);
    EXPECT_EQ(a->graphicsEffect(), nullptr);
}

} // namespace
} // namespace vok
