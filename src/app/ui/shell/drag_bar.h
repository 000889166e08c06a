#pragma once

#include <functional>

#include <QWidget>

namespace vok {

// The bar between the project list and the right-hand side: 8 wide, in the primary container
// colour, with the resize cursor. Each horizontal move of a drag reports its distance; Left and
// Right move it by 16 from the keyboard.
class DragBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 8;

    explicit DragBar(std::function<void(double distance)> onDrag, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void(double)> m_onDrag;
    bool m_dragging = false;
    double m_lastX = 0;
};

} // namespace vok
