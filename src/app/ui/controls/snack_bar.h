#pragma once

#include <chrono>

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace vok {

// A transient message at the bottom of a window, as plain text on the error or the primary
// colour. One window shows one at a time: a message that comes while another is on screen
// waits for it to go.
class SnackBar : public QWidget {
    Q_OBJECT
public:
    enum class Kind { error, primary };

    // Queues the message on the window of context.
    static void post(QWidget* context, const QString& message, Kind kind,
                     std::chrono::milliseconds duration);
    // The snack bar of a window, when one was ever shown there.
    static SnackBar* of(QWidget* window);

    // The message on screen; empty when none is.
    QString currentMessage() const;
    Kind currentKind() const { return m_current.kind; }
    qsizetype waitingCount() const { return m_waiting.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Message {
        QString text;
        Kind kind = Kind::error;
        std::chrono::milliseconds duration{0};
    };

    explicit SnackBar(QWidget* window);
    void enqueue(Message message);
    void showNext();
    void place();

    QList<Message> m_waiting;
    Message m_current;
    bool m_showing = false;
    QLabel* m_label;
    QTimer m_timer;
};

} // namespace vok
