/*
 * Builds the pieces that the forms share and tells whether a widget belongs to a text field. The
 * widgets are made as children of the given parent, which owns them, but the caller still has to
 * put them into a layout.
 */
#include "ui/forms/form_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/controls/progress_spinner.h"
#include "ui/controls/themed_icon_label.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"

namespace vok {

QWidget* FormLayout::spinnerPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("formSpinner"));
    auto* layout = new QVBoxLayout(page);
    // Equal stretches above and below keep the spinner in the middle at whatever height the page
    // gets.
    layout->addStretch();
    layout->addWidget(new ProgressSpinner(36, 4, ColorRole::primary, page), 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

std::pair<QScrollArea*, QWidget*> FormLayout::scrollingBody(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    // The body follows the viewport's width, so wrapped labels flow again when the form is
    // resized. With the horizontal bar off, content whose minimum width is larger than the
    // viewport is cut off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The fields take the focus, and the form follows it; the area itself is no stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("formBody"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(12);
    scroll->setWidget(body);
    // setWidget() turns the body's background filling on, so it has to be turned off after that
    // call. The form's own background then shows through.
    scroll->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    return {scroll, body};
}

bool FormLayout::isTextInput(const QWidget* widget) {
    // Climbs the parents because a press can land on a child of the line edit, such as a button
    // inside it. A null widget gives false.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (qobject_cast<const QLineEdit*>(w))
            return true;
    return false;
}

QLabel* FormLayout::boldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(16);
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel* FormLayout::helpText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    Theme::bindTextColor(label, {ColorRole::onSurfaceVariant});
    return label;
}

// The row has no parent until the caller adds it to another layout. The stretch takes the spare
// width, and the buttons follow in the order given.
QHBoxLayout* FormLayout::buttonRow(std::initializer_list<QWidget*> buttons) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(8);
    row->addStretch();
    for (QWidget* button : buttons)
        row->addWidget(button);
    return row;
}

QLabel* FormLayout::dragHandle(QWidget* parent) {
    // The handle holds no drag code. It is a visual cue: in EntryCards a press anywhere on the
    // card outside a text field starts the drag.
    auto* handle =
        new ThemedIconLabel(Icon::dragIndicator, {ColorRole::onSurface, 0.3}, 20, parent);
    handle->setObjectName(QStringLiteral("dragHandle"));
    handle->setCursor(Qt::OpenHandCursor);
    handle->setToolTip(QStringLiteral("Drag to reorder"));
    return handle;
}

} // namespace vok
