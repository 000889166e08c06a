#pragma once

#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include "models/project.h"

class QStackedWidget;

namespace vok {

class DragBar;
class LeftPane;
class MainApp;
class ProjectProvider;
class RightPane;

// The app's one screen: the loading view while the store loads the saved projects, then the
// project list, the drag bar and the right-hand side, which shows the selected task's output,
// the selected launch, or the form that the store says is open. It binds the list's actions to
// the store, and handles the two actions that are not store operations: importing a folder and
// opening a project folder in the file manager.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(MainApp* app);

    // The list pane's import: the folder picker, then the store's addProject.
    QCoro::Task<void> handleImportProject();
    QCoro::Task<void> openInExplorer(ProjectPtr project);

    // The width of the list pane for a body of the given width: at least 300, and at most what
    // leaves the right-hand side 600 and the drag bar its width.
    static int leftPaneWidthFor(double leftPaneWidth, int availableWidth);
    // The width the user gave the list pane with the drag bar, within the window's bounds when
    // it was given.
    double leftPaneWidth() const { return m_leftPaneWidth; }

    LeftPane* leftPane() const { return m_leftPane; }
    RightPane* rightPane() const { return m_rightPane; }
    DragBar* dragBar() const { return m_dragBar; }
    // The form on the right-hand side, when one is open.
    QWidget* form() const { return m_form; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Which form the right-hand side shows: one kind, and the project it is for.
    struct FormKey {
        enum class Kind { creation, configuration, launchTarget, settings } kind;
        QString projectPath;
        bool operator==(const FormKey&) const = default;
    };

    void build();
    void refresh();
    void refreshRightPane();
    void updateForm();
    void returnFocus();
    void applyLeftPaneWidth();
    std::optional<FormKey> chosenForm() const;
    QWidget* makeForm(const FormKey& key);

    MainApp* m_app;
    ProjectProvider* m_store = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_splitView = nullptr;
    double m_leftPaneWidth = 300;
    LeftPane* m_leftPane = nullptr;
    DragBar* m_dragBar = nullptr;
    RightPane* m_rightPane = nullptr;
    std::optional<FormKey> m_formKey;
    QPointer<QWidget> m_form;
    // What had the keyboard when a form opened, and whether it gets it back once drawn.
    QPointer<QWidget> m_focusOrigin;
    bool m_returnFocus = false;
};

} // namespace vok
