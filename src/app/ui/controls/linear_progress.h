#pragma once

#include <QWidget>

namespace vok {

// A determinate Material linear progress indicator: a 4-pixel rounded track with the done part
// in the primary colour.
class LinearProgress : public QWidget {
    Q_OBJECT
public:
    explicit LinearProgress(QWidget* parent = nullptr);

    // 0 to 1.
    void setFraction(double fraction);
    double fraction() const { return m_fraction; }

    QSize sizeHint() const override { return QSize(240, 4); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction = 0;
};

} // namespace vok
