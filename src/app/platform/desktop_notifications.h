#pragma once

#include <functional>

#include <QString>

namespace vok {

// The desktop's notifications: a short message outside the window, which the user can
// activate (click) to come back to the app.
class DesktopNotifications {
public:
    virtual ~DesktopNotifications() = default;
    // Shows a notification. onActivated runs when the user activates it, at most once. When no
    // notification service answers, nothing is shown and nothing is reported: a notification
    // is a courtesy, never a failure of what it tells about.
    virtual void show(const QString& summary, const QString& body,
                      std::function<void()> onActivated) = 0;
};

} // namespace vok
