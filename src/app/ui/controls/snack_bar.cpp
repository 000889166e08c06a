/*
 * Shows queued messages one at a time, centred at the bottom of a window. post() finds or creates
 * the window's bar and queues the message; showNext() takes the next one and starts the timer,
 * whose timeout hides the bar and calls showNext() again. m_showing decides whether showNext()
 * advances the queue or only redraws the current message.
 */
#include "ui/controls/snack_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "ui/theme/theme.h"

namespace vok {

namespace {

constexpr int kMargin = 16;
constexpr int kMaxWidth = 640;
constexpr int kMinWidth = 344;

} // namespace

SnackBar::SnackBar(QWidget* window) : QWidget(window), m_label(new QLabel(this)) {
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_StyledBackground, false);
    m_label->setObjectName(QStringLiteral("snackBarText"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(m_label);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Cleared first, or showNext() would put the same message back instead of taking the next
        // one.
        m_showing = false;
        hide();
        showNext();
    });
    window->installEventFilter(this);
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        // While a message shows, this only applies the new colours; the queue and the running
        // timer are left alone.
        if (m_showing)
            showNext();
    });
    hide();
}

SnackBar* SnackBar::of(QWidget* window) {
    // The lookup relies on the object name given in the constructor, so the two must change
    // together.
    return window ? window->findChild<SnackBar*>(QStringLiteral("snackBar"),
                                                 Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void SnackBar::post(QWidget* context, const QString& message, Kind kind,
                    std::chrono::milliseconds duration) {
    if (!context)
        return;
    QWidget* window = context->window();
    SnackBar* bar = of(window);
    if (!bar)
        bar = new SnackBar(window);
    bar->enqueue(Message{message, kind, duration});
}

QString SnackBar::currentMessage() const {
    return m_showing ? m_current.text : QString();
}

void SnackBar::enqueue(Message message) {
    m_waiting.append(std::move(message));
    if (!m_showing)
        showNext();
}

void SnackBar::showNext() {
    if (!m_showing) {
        if (m_waiting.isEmpty())
            return;
        m_current = m_waiting.takeFirst();
        m_showing = true;
        m_timer.start(m_current.duration);
    }
    const Theme& theme = Theme::instance();
    QPalette palette = m_label->palette();
    palette.setColor(
        QPalette::WindowText,
        theme.color(m_current.kind == Kind::error ? ColorRole::onError : ColorRole::onPrimary));
    m_label->setPalette(palette);
    m_label->setText(m_current.text);
    place();
    QWidget::show();
    raise();
    update();
}

void SnackBar::place() {
    QWidget* window = parentWidget();
    const int available = window->width() - 2 * kMargin;
    // The 32 is the layout's left and right margins of 16 each.
    const int textWidth = m_label->fontMetrics().horizontalAdvance(m_label->text()) + 32;
    // The window's width wins over the minimum. Text 200 wide gives 232, raised to 344; in a
    // window 300 wide only 268 is available, so the bar is 268 wide and the text wraps.
    const int width = qMin(available, qMin(kMaxWidth, qMax(kMinWidth, textWidth)));
    const int height =
        layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width) : sizeHint().height();
    setGeometry((window->width() - width) / 2, window->height() - height - kMargin, width, height);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && m_showing)
        place();
    // A child added later is stacked above its siblings and could cover the bar.
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded && m_showing)
        raise();
    return QWidget::eventFilter(watched, event);
}

void SnackBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = Theme::instance();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(
        shape, theme.color(m_current.kind == Kind::error ? ColorRole::error : ColorRole::primary));
}

} // namespace vok
