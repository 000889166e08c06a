#pragma once

#include <QPainterPath>
#include <QWidget>

namespace vok {

// Draws the callout's triangle: a closed path from the middle of the top edge to the
// bottom-left corner to the bottom-right corner of its box.
class TrianglePainter {
public:
    static QPainterPath path(const QRectF& box);
};

// The hint of an empty project list: a rounded box with "Create or import a project" and a
// small triangle on its top edge, 40 in from its right end, pointing up at the header's
// Create and Import buttons.
class ProjectsCallout : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTriangleWidth = 16;
    static constexpr int kTriangleHeight = 8;
    static constexpr int kTriangleInset = 40;

    explicit ProjectsCallout(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vok
