#pragma once

#include <QWidget>

#include "ui/theme/icons.h"

class QLabel;

namespace vok {

// The band at the top of the right-hand side for a task or a launch: an icon, a title and a
// line of monospace text under it, on the primary container colour, with a divider below.
class PaneHeader : public QWidget {
    Q_OBJECT
public:
    explicit PaneHeader(Icon icon, QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& detail);
    QString title() const;
    QString detail() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Long commands and domains are cut with an ellipsis instead of widening the window.
    void elide();

    Icon m_icon;
    QString m_titleText;
    QString m_detailText;
    QLabel* m_title;
    QLabel* m_detail;
};

} // namespace vok
