/*
 * Builds a modal question from a title, a text and two buttons, and maps the buttons to the
 * dialog's reject and accept. The caller learns the answer from the signals or result that QDialog
 * gives for these. Focus starts on Cancel, so confirming takes a deliberate step.
 */
#include "ui/controls/confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/controls/material_button.h"
#include "ui/theme/theme.h"

namespace vok {

ConfirmDialog::ConfirmDialog(const QString& title, const QString& text, const QString& confirmLabel,
                             QWidget* parent)
    : QDialog(parent),
      m_confirm(new MaterialButton(MaterialButton::Kind::filled, confirmLabel, this)),
      m_cancel(new MaterialButton(MaterialButton::Kind::text, QStringLiteral("Cancel"), this)) {
    setWindowTitle(title);
    setModal(true);
    // The dialog deletes itself once answered, so it must be created with new and pointers to it
    // must not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(360);
    Theme::bindBackground(this, {ColorRole::surfaceContainerHigh});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    auto* headline = new QLabel(title, this);
    headline->setObjectName(QStringLiteral("dialogTitle"));
    QFont headlineFont = headline->font();
    headlineFont.setPixelSize(22);
    headline->setFont(headlineFont);
    layout->addWidget(headline);
    auto* body = new QLabel(text, this);
    body->setObjectName(QStringLiteral("dialogText"));
    // Shown literally: a text holding "<b>" would otherwise be taken for markup.
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    Theme::bindTextColor(body, {ColorRole::onSurfaceVariant});
    layout->addWidget(body);

    auto* buttons = new QHBoxLayout;
    // The stretch comes first and takes the spare width, which pushes both buttons to the right
    // edge.
    buttons->addStretch();
    buttons->setSpacing(8);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);

    connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QAbstractButton::clicked, this, &QDialog::accept);
    // Enter or Space answers with the focused button; a destructive answer is never the one
    // a stray key press gives.
    m_cancel->setFocus();
}

} // namespace vok
