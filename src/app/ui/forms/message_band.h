#pragma once

#include <QWidget>

class QLabel;

namespace vok {

// A band across a form with an icon and a message: information on the primary container
// colour, or an error on the error container colour.
class MessageBand : public QWidget {
    Q_OBJECT
public:
    enum class Kind { info, error };

    explicit MessageBand(Kind kind, QWidget* parent = nullptr);

    void setMessage(const QString& message);
    QString message() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind m_kind;
    QLabel* m_text;
};

} // namespace vok
