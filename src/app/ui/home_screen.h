#pragma once

#include <QWidget>

class QStackedWidget;

namespace vok {

class MainApp;
class ProjectProvider;

// The main window's content: the loading view while the saved projects load, then the
// project list beside the right-hand panel.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(MainApp* app);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void refresh();

    MainApp* m_app;
    ProjectProvider* m_store = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_splitView = nullptr;
};

} // namespace vok
