#pragma once

#include <functional>

#include <QWidget>

#include "ui/theme/icons.h"

class QLabel;

namespace vok {

class IconButton;

// The top of a form: an icon, a bold title and a close button at the right. As a band it sits
// on the primary container colour with a divider below (the configuration and settings forms);
// otherwise it is a plain row with a larger title and the icon in the primary colour.
class FormHeader : public QWidget {
    Q_OBJECT
public:
    enum class Style { band, row };

    FormHeader(Icon icon, const QString& title, Style style, std::function<void()> onClose,
               QWidget* parent = nullptr);

    QString title() const;
    IconButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style m_style;
    QLabel* m_title;
    IconButton* m_close;
};

} // namespace vok
