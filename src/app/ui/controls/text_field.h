#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include "ui/theme/icons.h"

class QLabel;
class QLineEdit;

namespace vok {

// A labelled, outlined one-line text field: the label above, an optional leading icon and
// trailing button inside the outline, and a validation message under it. The outline turns to
// the primary colour while the field has focus and to the error colour while a message shows.
class TextField : public QWidget {
    Q_OBJECT
public:
    explicit TextField(const QString& label, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_edit; }
    QString text() const;
    // Sets the text with the caret at its end.
    void setText(const QString& text);
    void setHint(const QString& hint);
    void setLeadingIcon(Icon icon);
    void setTrailingWidget(QWidget* widget);
    // Shows "•" for every character, and turns off the input method's replacements.
    void setObscured(bool obscured);
    void setReadOnly(bool readOnly);
    void setErrorText(const std::optional<QString>& message);
    QString errorText() const;
    QString label() const;

signals:
    // The user changed the text.
    void textEdited(const QString& text);
    void returnPressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Frame;

    QLabel* m_label;
    Frame* m_frame;
    QLabel* m_leadingIcon = nullptr;
    QLineEdit* m_edit;
    QLabel* m_error;
    bool m_focused = false;
};

} // namespace vok
