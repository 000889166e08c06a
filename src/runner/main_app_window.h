#pragma once

#include <QMainWindow>

namespace vok {

class AppHost;

// The main window: hosts the library's view at the window's initial frame, keeps the
// minimum size, and registers the platform facilities that the library reads.
class MainAppWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainAppWindow(QWidget* parent = nullptr);
    AppHost* host() const { return m_host; }

    // The window's frame before any content is installed.
    static QRect initialFrame();

private:
    void registerPlatformFacilities();
    AppHost* m_host = nullptr;
};

} // namespace vok
