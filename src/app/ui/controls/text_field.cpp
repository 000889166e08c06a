/*
 * Wraps a QLineEdit in a label above, a painted outline around and an error line below. The editor
 * holds the text and the focus; an event filter on it records focus in m_focused. Frame stores no
 * state of its own and reads focus, error and read-only state from the field on each paint, so
 * whatever changes one of these must also call update() on the frame.
 */
#include "ui/controls/text_field.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/controls/themed_icon_label.h"
#include "ui/theme/theme.h"

namespace vok {

// The outline around the editor and its icons.
class TextField::Frame : public QWidget {
public:
    explicit Frame(TextField* field) : QWidget(field), m_field(field) { setMinimumHeight(44); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Theme& theme = Theme::instance();
        const bool error = !m_field->errorText().isEmpty();
        const bool focused = m_field->m_focused;
        const qreal width = focused ? 2.0 : 1.0;
        QPainterPath shape;
        // A pen is centred on its path, so the box is inset by half the width: 1 when focused, 0.5
        // otherwise. Without this the outer half of the outline would be clipped.
        const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        shape.addRoundedRect(box, 6, 6);
        painter.fillPath(shape, m_field->m_edit->isReadOnly()
                                    ? theme.color(ColorRole::surfaceContainerHighest, 0.5)
                                    : theme.color(ColorRole::surfaceContainerLowest));
        // An error outranks focus for the colour, while focus still thickens the line.
        QColor outline = theme.color(ColorRole::outline);
        if (error)
            outline = theme.color(ColorRole::error);
        else if (focused)
            outline = theme.color(ColorRole::primary);
        painter.setPen(QPen(outline, width));
        painter.drawPath(shape);
    }

private:
    TextField* m_field;
};

// Members are initialised in the order the class declares them, so m_frame must stay declared
// before m_edit, whose parent it is.
TextField::TextField(const QString& label, QWidget* parent)
    : QWidget(parent), m_label(new QLabel(label, this)), m_frame(new Frame(this)),
      m_edit(new QLineEdit(m_frame)), m_error(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QFont small = m_label->font();
    small.setPixelSize(12);
    m_label->setFont(small);
    m_label->setObjectName(QStringLiteral("fieldLabel"));
    Theme::bindTextColor(m_label, {ColorRole::onSurfaceVariant});
    layout->addWidget(m_label);

    auto* row = new QHBoxLayout(m_frame);
    row->setContentsMargins(12, 2, 4, 2);
    row->setSpacing(8);
    m_edit->setFrame(false);
    m_edit->setAccessibleName(label);
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette editPalette = m_edit->palette();
    // Lets the fill painted by the frame show through the editor.
    editPalette.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(editPalette);
    m_edit->installEventFilter(this);
    row->addWidget(m_edit, 1);
    layout->addWidget(m_frame);

    m_error->setObjectName(QStringLiteral("fieldError"));
    m_error->setFont(small);
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    Theme::bindTextColor(m_error, {ColorRole::error});
    m_error->hide();
    layout->addWidget(m_error);

    // QLineEdit::textEdited is not emitted for setText(), so listeners hear only of the user's
    // edits.
    connect(m_edit, &QLineEdit::textEdited, this, &TextField::textEdited);
    connect(m_edit, &QLineEdit::returnPressed, this, &TextField::returnPressed);
    // Focus given to the field goes on to the editor.
    setFocusProxy(m_edit);
}

QString TextField::text() const {
    return m_edit->text();
}

void TextField::setText(const QString& text) {
    // Setting equal text again would clear the undo history, so only the caret is moved then.
    if (m_edit->text() != text)
        m_edit->setText(text);
    m_edit->setCursorPosition(int(text.size()));
}

void TextField::setHint(const QString& hint) {
    m_edit->setPlaceholderText(hint);
}

QString TextField::label() const {
    return m_label->text();
}

void TextField::setLeadingIcon(Icon icon) {
    // Deleting the old icon also takes it out of the row; on the first call the pointer is null
    // and nothing happens.
    delete m_leadingIcon;
    m_leadingIcon = new ThemedIconLabel(icon, {ColorRole::onSurfaceVariant}, 20, m_frame);
    static_cast<QHBoxLayout*>(m_frame->layout())->insertWidget(0, m_leadingIcon);
}

// The frame becomes the parent and so the owner. The widget must not be null, and each further
// call adds another to the right of the last.
void TextField::setTrailingWidget(QWidget* widget) {
    widget->setParent(m_frame);
    m_frame->layout()->addWidget(widget);
}

void TextField::setObscured(bool obscured) {
    m_edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    // Turning this off resets the hints to none, including any set directly on the editor.
    m_edit->setInputMethodHints(obscured ? Qt::ImhHiddenText | Qt::ImhNoPredictiveText |
                                               Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase
                                         : Qt::ImhNone);
}

void TextField::setReadOnly(bool readOnly) {
    m_edit->setReadOnly(readOnly);
    m_frame->update();
}

void TextField::setErrorText(const std::optional<QString>& message) {
    m_error->setText(message.value_or(QString()));
    m_error->setVisible(message.has_value());
    Theme::bindTextColor(m_label, {message ? ColorRole::error : ColorRole::onSurfaceVariant});
    m_frame->update();
}

QString TextField::errorText() const {
    // isVisibleTo() asks whether the message would show if the field did, so an error is reported
    // even while the field itself is hidden.
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}

bool TextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        m_focused = event->type() == QEvent::FocusIn;
        // While an error shows, the label keeps the error colour whatever the focus does.
        if (errorText().isEmpty())
            Theme::bindTextColor(m_label,
                                 {m_focused ? ColorRole::primary : ColorRole::onSurfaceVariant});
        m_frame->update();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vok
