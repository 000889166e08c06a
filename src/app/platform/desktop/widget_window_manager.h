#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "platform/window_manager.h"

namespace vok {

// The window manager of one top-level widget. While closing is prevented, a close request
// (the title bar's button, the window manager's close command) is refused and reported to the
// listeners instead; destroy() closes and deletes the window for good.
class WidgetWindowManager final : public QObject, public WindowManager {
    Q_OBJECT
public:
    explicit WidgetWindowManager(QWidget* window);

    void initialize() override;
    void setPreventClose(bool prevent) override;
    void addListener(WindowListener* listener) override;
    void removeListener(WindowListener* listener) override;
    bool isActive() const override;
    void bringToFront() override;
    void hide() override;
    QCoro::Task<void> destroy() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    QList<WindowListener*> m_listeners;
    bool m_preventClose = false;
    bool m_destroying = false;
};

} // namespace vok
