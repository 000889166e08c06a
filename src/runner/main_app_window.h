#pragma once

#include <memory>

#include <QMainWindow>

#include "context/app_context.h"

namespace vok {

class AppHost;

// The main window: makes the app's context (the desktop's facilities, the window manager on this
// window), hosts the library's view at the window's initial frame, keeps the minimum size, and
// starts the library from the event loop.
class MainAppWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainAppWindow(QWidget* parent = nullptr);
    ~MainAppWindow() override;
    AppHost* host() const { return m_host; }
    // What the app is made of; a test may replace facilities before the event loop runs.
    AppContext& context() { return *m_context; }

    // The window's frame before any content is installed.
    static QRect initialFrame();

private:
    std::unique_ptr<AppContext> m_context;
    AppHost* m_host = nullptr;
};

} // namespace vok
