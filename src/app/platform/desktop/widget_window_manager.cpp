/*
 * Controls one widget from outside, partly through an event filter. m_window is a QPointer that
 * turns null when the widget is deleted, so later calls do nothing. eventFilter refuses a close
 * only while m_preventClose is set and m_destroying is not; destroy sets the latter so that its
 * own close gets through. Closes are caught only after initialize has installed the filter.
 */
#include "platform/desktop/widget_window_manager.h"

#include <QCloseEvent>
#include <QTimer>

#include <QCoroSignal>

namespace vok {

WidgetWindowManager::WidgetWindowManager(QWidget* window) : m_window(window) {}

void WidgetWindowManager::initialize() {
    if (m_window)
        m_window->installEventFilter(this);
}

void WidgetWindowManager::setPreventClose(bool prevent) {
    m_preventClose = prevent;
}

void WidgetWindowManager::addListener(WindowListener* listener) {
    if (!m_listeners.contains(listener))
        m_listeners.append(listener);
}

void WidgetWindowManager::removeListener(WindowListener* listener) {
    m_listeners.removeAll(listener);
}

bool WidgetWindowManager::isActive() const {
    return m_window && m_window->isActiveWindow();
}

void WidgetWindowManager::bringToFront() {
    if (!m_window)
        return;
    // Only the minimized bit is cleared, so a maximized window comes back maximized.
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void WidgetWindowManager::hide() {
    if (m_window)
        m_window->hide();
}

bool WidgetWindowManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Close && m_preventClose && !m_destroying) {
        event->ignore();
        // Listeners run from the loop, after the close event has been refused.
        QTimer::singleShot(0, this, [this] {
            // A copy, so that a listener can add or remove listeners without disturbing the loop.
            const auto listeners = m_listeners;
            for (WindowListener* listener : listeners)
                listener->onWindowClose();
        });
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QCoro::Task<void> WidgetWindowManager::destroy() {
    QPointer<QWidget> window = m_window;
    if (!window)
        co_return;
    m_destroying = true;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The window deletes itself later from the event loop; wait for that.
    window->close();
    // Checked again after close(): if the window were already gone, its destroyed signal would
    // never come and the wait would not end.
    if (window)
        co_await qCoro(window.data(), &QObject::destroyed);
}

} // namespace vok
