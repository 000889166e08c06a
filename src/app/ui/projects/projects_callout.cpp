/*
 * Paints the hint shown for an empty project list and sizes it to its text. The path helper
 * supplies the triangle, and calloutFont() serves both sizeHint() and paintEvent(), so the height
 * reserved matches the text drawn.
 */
#include "ui/projects/projects_callout.h"

#include <QPainter>

#include "ui/controls/accessibility.h"
#include "ui/theme/theme.h"

namespace vok {

namespace {

const QString kText = QStringLiteral("Create or import a project");

QFont calloutFont(QFont font) {
    font.setPixelSize(16);
    return font;
}

} // namespace

QPainterPath TrianglePainter::path(const QRectF& box) {
    QPainterPath path;
    path.moveTo(box.center().x(), box.top());
    path.lineTo(box.bottomLeft());
    path.lineTo(box.bottomRight());
    path.closeSubpath();
    return path;
}

ProjectsCallout::ProjectsCallout(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("projectsCallout"));
    setAccessibleName(kText);
    Accessibility::setRole(this, QAccessible::StaticText);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ProjectsCallout::sizeHint() const {
    // The 32 leaves 16 above and 16 below the text line; the Fixed vertical policy makes this
    // height binding.
    return QSize(200, kTriangleHeight + QFontMetrics(calloutFont(font())).height() + 32);
}

void ProjectsCallout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = Theme::instance();
    const QColor box = theme.color(ColorRole::surfaceContainerHigh);
    const QRectF body(0, kTriangleHeight, width(), height() - kTriangleHeight);
    QPainterPath shape;
    shape.addRoundedRect(body, 8, 8);
    painter.fillPath(shape, box);
    // At a width of 300 the triangle spans x 244 to 260. The extra 0.5 of height overlaps the
    // body, so antialiasing leaves no seam between the two fills.
    const QRectF triangle(width() - kTriangleInset - kTriangleWidth, 0, kTriangleWidth,
                          kTriangleHeight + 0.5);
    painter.fillPath(TrianglePainter::path(triangle), box);

    painter.setFont(calloutFont(font()));
    painter.setPen(theme.color(ColorRole::onSurfaceVariant));
    painter.drawText(body.adjusted(16, 0, -16, 0), Qt::AlignRight | Qt::AlignVCenter, kText);
}

} // namespace vok
