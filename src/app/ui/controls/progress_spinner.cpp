#include "ui/controls/progress_spinner.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "ui/controls/accessibility.h"
#include "ui/theme/theme.h"

namespace vok {

namespace {

// One full cycle of growing and shrinking, and how fast the whole arc turns.
constexpr double kCycleMs = 1333.0;
constexpr double kTurnDegreesPerMs = 360.0 / 1568.0;

double easeInOut(double t) {
    return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
}

} // namespace

ProgressSpinner::ProgressSpinner(int diameter, qreal strokeWidth, ColorRole role, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_strokeWidth(strokeWidth), m_role(role) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    Accessibility::setRole(this, QAccessible::ProgressBar);
    setAccessibleName(QStringLiteral("Busy"));
    m_frames.setInterval(16);
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_clock.start();
}

void ProgressSpinner::setRole(ColorRole role) {
    m_role = role;
    update();
}

void ProgressSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_frames.start();
}

void ProgressSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_frames.stop();
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    const double elapsed = double(m_clock.elapsed());
    // The arc's head runs ahead in the first half of a cycle and its tail catches up in the
    // second, so it grows from 10 to 270 degrees and shrinks again while the whole turns.
    const double phase = std::fmod(elapsed, kCycleMs) / kCycleMs;
    const double cycles = std::floor(elapsed / kCycleMs);
    const double head = 270.0 * easeInOut(std::min(1.0, phase * 2));
    const double tail = 270.0 * easeInOut(std::max(0.0, phase * 2 - 1));
    const double start = std::fmod(elapsed * kTurnDegreesPerMs + cycles * 270.0 + tail, 360.0);
    const double span = 10.0 + head - tail;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::instance().color(m_role), m_strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const qreal inset = m_strokeWidth / 2 + 0.5;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.drawArc(box, int(-start * 16), int(-span * 16));
}

} // namespace vok
