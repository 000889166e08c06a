#pragma once

#include <QDialog>

namespace vok {

class MaterialButton;

// A modal question with a headline, a text, "Cancel" and one filled button that confirms.
// Escape and closing the window answer Cancel. Shown with open(), so the event loop goes on.
class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmDialog(const QString& title, const QString& text, const QString& confirmLabel,
                  QWidget* parent);

    MaterialButton* confirmButton() const { return m_confirm; }
    MaterialButton* cancelButton() const { return m_cancel; }

private:
    MaterialButton* m_confirm;
    MaterialButton* m_cancel;
};

} // namespace vok
