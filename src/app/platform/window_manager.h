#pragma once

#include <QCoroTask>

namespace vok {

// Told by the window manager when the user asks to close the main window while closing is
// prevented.
class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void onWindowClose() = 0;
};

// The main window as the library sees it: close requests can be intercepted and reported,
// the window brought to the front, and destroyed on request.
class WindowManager {
public:
    virtual ~WindowManager() = default;
    virtual void initialize() = 0;
    virtual void setPreventClose(bool prevent) = 0;
    virtual void addListener(WindowListener* listener) = 0;
    virtual void removeListener(WindowListener* listener) = 0;
    // Whether the window is the active one, the one that gets the keyboard.
    virtual bool isActive() const = 0;
    // Shows the window, restored if it was minimized, above the others and active.
    virtual void bringToFront() = 0;
    // Takes the window off the screen while what it ran shuts down; destroy() ends it.
    virtual void hide() = 0;
    // Completes once the window is gone.
    virtual QCoro::Task<void> destroy() = 0;
};

} // namespace vok
