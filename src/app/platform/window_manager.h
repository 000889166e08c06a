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
// and the window destroyed on request.
class WindowManager {
public:
    virtual ~WindowManager() = default;
    virtual void initialize() = 0;
    virtual void setPreventClose(bool prevent) = 0;
    virtual void addListener(WindowListener* listener) = 0;
    virtual void removeListener(WindowListener* listener) = 0;
    // Completes once the window is gone.
    virtual QCoro::Task<void> destroy() = 0;
};

} // namespace vok
