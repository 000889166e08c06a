#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include <QCoroTask>

#include "context/app_context.h"
#include "platform/window_manager.h"

namespace vok {

class ProjectProvider;

// The root of the user interface: holds the one store above every screen, dresses the
// application in the theme (light or dark as the desktop prefers), and answers the window
// manager's close requests.
class MainApp : public QWidget, public WindowListener {
    Q_OBJECT
public:
    // Makes the store when a screen first asks for it; the store is a child of the parent given.
    using StoreFactory = std::function<ProjectProvider*(QObject* parent)>;

    // context: what the app is made of; it outlives this widget.
    explicit MainApp(AppContext& context, QWidget* parent = nullptr, StoreFactory makeStore = {});
    ~MainApp() override;

    AppContext& context() { return m_context; }
    // The store, made the first time a screen asks for it.
    ProjectProvider& store();
    bool hasStore() const { return m_store != nullptr; }

    void onWindowClose() override;

private:
    QCoro::Task<void> closeWindow();

    AppContext& m_context;
    std::shared_ptr<WindowManager> m_windowManager;
    StoreFactory m_makeStore;
    ProjectProvider* m_store = nullptr;
    bool m_closing = false;
};

} // namespace vok
