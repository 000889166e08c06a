/*
 * Paints a thin progress bar and tells assistive technology how far it is. setFraction stores the
 * value and its spoken percentage, and paintEvent turns the fraction into a width.
 */
#include "ui/controls/linear_progress.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

#include "ui/controls/accessibility.h"
#include "ui/theme/theme.h"

namespace vok {

LinearProgress::LinearProgress(QWidget* parent) : QWidget(parent) {
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Accessibility::setRole(this, QAccessible::ProgressBar);
    setAccessibleName(QStringLiteral("Upload progress"));
}

void LinearProgress::setFraction(double fraction) {
    // Clamped before the comparison, so 1.2 after 1.0 counts as no change.
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == m_fraction)
        return;
    m_fraction = fraction;
    // Truncates and does not round: 0.999 reads as 99%, and 100% needs a full 1.0.
    setAccessibleDescription(QStringLiteral("%1%").arg(int(fraction * 100)));
    update();
}

void LinearProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = Theme::instance();
    const QRectF track(rect());
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, 2, 2);
    painter.fillPath(trackPath, theme.color(ColorRole::surfaceContainerHighest));
    if (m_fraction > 0) {
        QPainterPath done;
        // At 0.25 a track 240 wide gets a done part of 60.
        done.addRoundedRect(QRectF(0, 0, track.width() * m_fraction, track.height()), 2, 2);
        painter.fillPath(done, theme.color(ColorRole::primary));
    }
}

} // namespace vok
