#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "platform/web_browser.h"
#include "models/launch_record.h"
#include "models/site.h"
#include "models/task.h"
#include "models/team.h"
#include "ui/launch/team_selection_tile.h"

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace vok {

class LaunchStatusWidget;
class PaneHeader;
class TerminalOutput;

// What the right-hand side shows, read from the store by the home screen.
struct RightPaneInputs {
    TaskPtr task;
    SitePtr site;
    QWidget* form = nullptr; // owned by the home screen
    // The shown task or launch was stopped by the user and has not ended yet.
    bool stopping = false;
    bool teamSelectionPending = false;
    QList<Team> teams;
    QString adminUrl;
    QList<LaunchRecord> history; // the selected site's earlier launches
};

// The right-hand side: a form when one is open; else the selected site's launch, or the
// selected task's output, each under its header; else a hint to select something.
class RightPane : public QWidget {
    Q_OBJECT
public:
    enum class Page { form, nothingSelected, task, launch };

    // browser: where links in output and launch logs open.
    RightPane(TeamSelectionActions actions, WebBrowser browser, QWidget* parent = nullptr);

    void setInputs(const RightPaneInputs& inputs);

    Page page() const { return m_page; }
    TerminalOutput* terminal() const { return m_terminal; }
    LaunchStatusWidget* launchStatus() const { return m_launchStatus; }
    PaneHeader* taskHeader() const { return m_taskHeader; }
    PaneHeader* launchHeader() const { return m_launchHeader; }

private:
    WebBrowser m_browser;
    void showPage(Page page, QWidget* widget);

    Page m_page = Page::nothingSelected;
    QStackedWidget* m_pages;
    QWidget* m_formHost;
    QVBoxLayout* m_formLayout;
    QPointer<QWidget> m_form;
    QWidget* m_nothingSelected;
    QWidget* m_taskPage;
    PaneHeader* m_taskHeader;
    QVBoxLayout* m_taskLayout;
    TerminalOutput* m_terminal = nullptr;
    QWidget* m_launchPage;
    PaneHeader* m_launchHeader;
    LaunchStatusWidget* m_launchStatus;
};

} // namespace vok
