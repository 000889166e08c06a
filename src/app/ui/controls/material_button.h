#pragma once

#include <optional>

#include <QAbstractButton>

#include "ui/theme/icons.h"

namespace vok {

// A Material Design 3 push button: filled (the main action), outlined or text, with an
// optional leading icon. Its colours come from the theme when it is painted, so it follows a
// change between light and dark.
class MaterialButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { filled, outlined, text };

    MaterialButton(Kind kind, const QString& text, QWidget* parent = nullptr);
    MaterialButton(Kind kind, const QString& text, Icon icon, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    void setLeadingIcon(std::optional<Icon> icon);
    // A smaller button: 32 high, 12-pixel text and 14-pixel icon.
    void setCompact(bool compact);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QColor containerColor() const;
    QColor contentColor() const;
    int iconSize() const { return m_compact ? 14 : 18; }

    Kind m_kind;
    std::optional<Icon> m_icon;
    bool m_compact = false;
    bool m_hovered = false;
    bool m_keyboardFocus = false;
};

} // namespace vok
