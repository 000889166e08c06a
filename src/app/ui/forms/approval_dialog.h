#pragma once

#include <QDialog>

namespace vok {

// Shown while a key request waits for the user to approve it in the browser: the request ID,
// the approval address (selectable, and already on the clipboard) and a Cancel button. Cancel,
// Escape and closing the window all reject the dialog, which is the user's cancellation;
// finish() closes it without that.
class ApprovalDialog : public QDialog {
    Q_OBJECT
public:
    ApprovalDialog(const QString& approvalUrl, const QString& requestId, QWidget* parent);

    // Closes the dialog because the request has ended.
    void finish();
};

} // namespace vok
