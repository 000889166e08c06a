#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include "color/color_scheme.h"

namespace vok {

// An indeterminate circular progress indicator: an arc that grows, shrinks and turns, in a role
// colour. It animates only while it is visible.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(int diameter = 36, qreal strokeWidth = 4,
                             ColorRole role = ColorRole::primary, QWidget* parent = nullptr);

    void setRole(ColorRole role);
    ColorRole role() const { return m_role; }
    QSize sizeHint() const override { return QSize(m_diameter, m_diameter); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    qreal m_strokeWidth;
    ColorRole m_role;
    QTimer m_frames;
    QElapsedTimer m_clock;
};

} // namespace vok
