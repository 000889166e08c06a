#pragma once

#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/theme/icons.h"
#include "ui/theme/theme.h"

namespace vok {

// An icon at the start of a row.
struct RowIcon {
    Icon glyph;
    RoleColor color;
    int size = 20;
    bool operator==(const RowIcon&) const = default;
};

// A dense list row: leading icons (after an optional widget such as a spinner), a title with an
// optional subtitle, an optional widget at the end (a button) and an optional widget under the
// text (small buttons). The text and icons are painted in theme roles, so the row follows a
// change between light and dark; setContent repaints only what differs. A title or subtitle cut
// to fit the width shows whole in the row's tooltip.
//
// A row that is activatable takes keyboard focus: Enter activates it, Space asks for its
// secondary action (play or stop), and the arrow keys move the focus to the row above or below
// within the nearest ancestor marked as a row scope.
class ListRow : public QWidget {
    Q_OBJECT
public:
    struct Content {
        int indent = 0;
        QList<RowIcon> leading;
        QString title;
        RoleColor titleColor{ColorRole::onSurface};
        bool titleBold = false;
        bool titleItalic = false;
        std::optional<QString> subtitle;
        RoleColor subtitleColor{ColorRole::onSurfaceVariant};
        int subtitleMaxLines = 1;
        // Paths keep their start and their end and lose their middle.
        bool subtitleElidesMiddle = false;
        std::optional<RoleColor> background;
        bool operator==(const Content&) const = default;
    };

    explicit ListRow(QWidget* parent = nullptr);

    void setContent(const Content& content);
    const Content& content() const { return m_content; }
    void setActivatable(bool activatable);
    bool isActivatable() const { return m_activatable; }
    // Whether the row shows what is selected (the task whose output shows); assistive
    // technology reads it, the row's colours show it.
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setLeadingWidget(QWidget* widget);
    void setTrailingWidget(QWidget* widget);
    void setFooterWidget(QWidget* widget);
    QWidget* trailingWidget() const { return m_trailing; }

    // Where the title and the subtitle's lines are drawn (an empty rectangle without a
    // subtitle), in the row's coordinates.
    QRect titleRect() const;
    QRect subtitleRect() const;

    // Marks widget as the area within which the arrow keys move between rows.
    static void markRowScope(QWidget* widget);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void activated();
    void secondaryActionRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    int textLeft() const;
    int textRight(int width) const;
    QStringList subtitleLines(int width) const;
    QStringList wrapSubtitle(int width) const;
    // The top of the title, and the height of the text block of title and subtitle.
    int textTop() const;
    void layoutChildren();
    void updateToolTip();
    void moveFocusToNeighbour(int step);

    Content m_content;
    bool m_activatable = false;
    bool m_selected = false;
    QPointer<QWidget> m_leadingWidget;
    QPointer<QWidget> m_trailing;
    QPointer<QWidget> m_footer;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_keyboardFocus = false;
    mutable QStringList m_lines;
    mutable int m_linesWidth = 0;
    mutable bool m_linesValid = false;
    // Whether the subtitle's last line lost its end to an ellipsis.
    mutable bool m_subtitleCut = false;
};

} // namespace vok
