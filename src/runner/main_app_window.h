#pragma once

#include <QMainWindow>

#include "context/app_context.h"

namespace vok {

class AppHost;

// The main window: hosts the library's view at the window's initial frame, keeps the minimum
// size, and starts the library on the app's context.
class MainAppWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainAppWindow(QWidget* parent = nullptr);
    AppHost* host() const { return m_host; }
    // Starts the library from the event loop on context (see makeWindowContext), which must
    // outlive this window: work still under way when the window goes (a save being written)
    // ends on it.
    // folders: given on the command line, listed as projects once the window runs.
    void start(AppContext& context, QStringList folders = {});
    // Lists folders as projects (or selects them when listed), once the window runs.
    void openFolders(const QStringList& folders);

    // The window's frame before any content is installed.
    static QRect initialFrame();

private:
    AppHost* m_host = nullptr;
};

} // namespace vok
