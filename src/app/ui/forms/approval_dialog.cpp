/*
 * Builds a modal dialog from top to bottom in its constructor and offers two ways out: finish()
 * accepts it, Cancel rejects it, so the result tells an ended request from a cancelled one. The
 * dialog itself neither opens the browser nor fills the clipboard; whoever shows it must do both
 * for its texts to be true.
 */
#include "ui/forms/approval_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/controls/material_button.h"
#include "ui/controls/progress_spinner.h"
#include "ui/forms/form_layout.h"
#include "ui/theme/fonts.h"
#include "ui/theme/theme.h"

namespace vok {

namespace {

// QLabel guesses the format by default. Plain text makes it show a string that looks like markup,
// such as an address passed in, exactly as it stands.
QLabel* line(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

ApprovalDialog::ApprovalDialog(const QString& approvalUrl, const QString& requestId,
                               QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("approvalDialog"));
    setWindowTitle(QStringLiteral("Approve Key Request"));
    // Set before the dialog is shown, because a change of modality has no effect on a window that
    // is already visible.
    setModal(true);
    setMinimumWidth(460);
    Theme::bindBackground(this, {ColorRole::surfaceContainerHigh});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Approve Key Request"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    title->setFont(titleFont);
    layout->addWidget(title);
    layout->addWidget(
        line(QStringLiteral("Opening your browser to approve the API key request..."), this));
    // Without an ID the whole row is left out, so no caption stands there without a value.
    if (!requestId.isEmpty()) {
        auto* id = new QLabel(this);
        id->setObjectName(QStringLiteral("requestId"));
        id->setTextFormat(Qt::RichText);
        // The bold part needs rich text, so the ID is escaped first; an angle bracket in it is
        // then shown as a character and not read as the start of a tag.
        id->setText(QStringLiteral("Request ID: <b style=\"font-family: monospace;\">%1</b>")
                        .arg(requestId.toHtmlEscaped()));
        id->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(id);
    }
    layout->addWidget(
        line(QStringLiteral("If the browser doesn't open automatically, visit:"), this));
    auto* url = line(approvalUrl, this);
    url->setObjectName(QStringLiteral("approvalUrl"));
    QFont urlFont = Fonts::monospace(url->font());
    urlFont.setPointSize(12);
    url->setFont(urlFont);
    url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::bindTextColor(url, {ColorRole::primary});
    layout->addWidget(url);
    auto* copied = line(QStringLiteral("(URL copied to clipboard)"), this);
    Theme::bindTextColor(copied, {ColorRole::onSurfaceVariant});
    layout->addWidget(copied);
    layout->addWidget(line(QStringLiteral("Waiting for approval..."), this));
    layout->addWidget(new ProgressSpinner(28, 3, ColorRole::primary, this), 0, Qt::AlignHCenter);

    auto* cancel = new MaterialButton(MaterialButton::Kind::text, QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    layout->addLayout(FormLayout::buttonRow({cancel}));
}

// Emits accepted() and not rejected(), so code that cancels the request on rejected() does not run
// when the request has ended by itself.
void ApprovalDialog::finish() {
    accept();
}

} // namespace vok
