#pragma once

#include <memory>

#include <QWidget>

#include <QCoroTask>

#include "platform/window_manager.h"

namespace vok {

class ProjectProvider;

// The root of the user interface: holds the one store above every screen and answers the
// window manager's close requests.
class MainApp : public QWidget, public WindowListener {
    Q_OBJECT
public:
    explicit MainApp(std::shared_ptr<WindowManager> windowManager, QWidget* parent = nullptr);
    ~MainApp() override;

    // The store, made the first time a screen asks for it.
    ProjectProvider& store();
    bool hasStore() const { return m_store != nullptr; }

    void onWindowClose() override;

private:
    QCoro::Task<void> closeWindow();

    std::shared_ptr<WindowManager> m_windowManager;
    ProjectProvider* m_store = nullptr;
};

} // namespace vok
