#pragma once

#include <QWidget>

class QLabel;

namespace vok {

// The stand-in of an empty list in a form: a faintly outlined box with a centred hint.
class EmptyListBox : public QWidget {
    Q_OBJECT
public:
    explicit EmptyListBox(const QString& text, QWidget* parent = nullptr);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_text;
};

} // namespace vok
