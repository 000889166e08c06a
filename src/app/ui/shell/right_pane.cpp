/*
 * Switches one stacked widget between four pages according to the inputs it is handed. The
 * constructor builds the pages once, and setInputs then fills and shows the first that applies:
 * form, site, task, or the hint. The terminal view is the exception, made anew when the task page
 * comes back from another page. That decision reads m_page, so a page change has to go through
 * showPage, and the check has to come before the task page is shown.
 */
#include "ui/shell/right_pane.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/controls/accessibility.h"
#include "ui/controls/themed_icon_label.h"
#include "ui/controls/retire_widget.h"
#include "ui/forms/form_header.h"
#include "ui/launch/launch_status_widget.h"
#include "ui/shell/pane_header.h"
#include "ui/output/terminal_output.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme.h"

namespace vok {

namespace {

const QString kTaskNotStarted = QStringLiteral("Task not started yet");
const QString kStopping = QStringLiteral("Stopping...");

// The hint of an empty right-hand side: a faded terminal icon above a line of text.
class NothingSelected : public QWidget {
public:
    explicit NothingSelected(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("nothingSelected"));
        auto* layout = new QVBoxLayout(this);
        // This stretch and the equal one at the end centre the icon and the text vertically.
        layout->addStretch();
        layout->addWidget(
            new ThemedIconLabel(Icon::terminal, {ColorRole::onSurface, 0.3}, 64, this), 0,
            Qt::AlignHCenter);
        layout->addSpacing(12);
        m_text = new QLabel(QStringLiteral("Select a task or launch to view output"), this);
        m_text->setObjectName(QStringLiteral("nothingSelectedText"));
        m_text->setAlignment(Qt::AlignCenter);
        QFont textFont = m_text->font();
        textFont.setPixelSize(16);
        textFont.setWeight(QFont::Medium);
        m_text->setFont(textFont);
        layout->addWidget(m_text);
        layout->addStretch();
        Theme::bindTextColor(m_text, {ColorRole::onSurfaceVariant});
    }

private:
    QLabel* m_text;
};

} // namespace

RightPane::RightPane(TeamSelectionActions actions, WebBrowser browser, QWidget* parent)
    : QWidget(parent), m_browser(std::move(browser)), m_pages(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("rightPane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);

    m_formHost = new QWidget(m_pages);
    m_formHost->setObjectName(QStringLiteral("formHost"));
    m_formLayout = new QVBoxLayout(m_formHost);
    m_formLayout->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_formHost);

    m_nothingSelected = new NothingSelected(m_pages);
    m_pages->addWidget(m_nothingSelected);

    // The task page starts with its header alone; setInputs adds the terminal under it when a task
    // is first shown.
    m_taskPage = new QWidget(m_pages);
    m_taskPage->setObjectName(QStringLiteral("taskPage"));
    m_taskLayout = new QVBoxLayout(m_taskPage);
    m_taskLayout->setContentsMargins(0, 0, 0, 0);
    m_taskLayout->setSpacing(0);
    m_taskHeader = new PaneHeader(Icon::terminal, m_taskPage);
    m_taskLayout->addWidget(m_taskHeader);
    m_pages->addWidget(m_taskPage);

    m_launchPage = new QWidget(m_pages);
    m_launchPage->setObjectName(QStringLiteral("launchPage"));
    auto* launchLayout = new QVBoxLayout(m_launchPage);
    launchLayout->setContentsMargins(0, 0, 0, 0);
    launchLayout->setSpacing(0);
    m_launchHeader = new PaneHeader(Icon::upload, m_launchPage);
    launchLayout->addWidget(m_launchHeader);
    // The browser is copied here, not moved, because setInputs needs m_browser again for each new
    // terminal.
    m_launchStatus = new LaunchStatusWidget(std::move(actions), m_browser, m_launchPage);
    launchLayout->addWidget(m_launchStatus, 1);
    m_pages->addWidget(m_launchPage);

    // A stacked widget makes the first page added its current one, which here is the empty form
    // host, so the hint has to be chosen explicitly.
    showPage(Page::nothingSelected, m_nothingSelected);
}

// Sets the recorded page and the visible widget together; setInputs relies on m_page telling what
// was shown before the current call.
void RightPane::showPage(Page page, QWidget* widget) {
    m_page = page;
    m_pages->setCurrentWidget(widget);
}

void RightPane::setInputs(const RightPaneInputs& inputs) {
    if (inputs.form) {
        // A form that is already hosted is left alone, so repeated calls do not reparent it.
        // m_form is a QPointer and turns null when the form is destroyed, so a later form counts
        // as new even if it is created at the same address.
        if (m_form != inputs.form) {
            m_form = inputs.form;
            // A form, called by its title, for assistive technology.
            Accessibility::setRole(inputs.form, QAccessible::Form);
            if (const auto* header = inputs.form->findChild<FormHeader*>())
                inputs.form->setAccessibleName(header->title());
            inputs.form->setParent(m_formHost);
            m_formLayout->addWidget(inputs.form);
            // Changing a widget's parent hides it, so it has to be shown again.
            inputs.form->show();
        }
        showPage(Page::form, m_formHost);
        return;
    }
    // Only the reference is dropped, since the form belongs to the home screen. If the same form
    // is passed again later, it is taken in afresh.
    m_form = nullptr;

    if (inputs.site) {
        // While stopping, the notice takes the place of the domain; the launch inputs below do not
        // carry that state.
        m_launchHeader->setTexts(inputs.site->name(),
                                 inputs.stopping ? kStopping : inputs.site->domain());
        LaunchStatusInputs launch;
        launch.steps = inputs.site->steps();
        launch.teamSelectionPending = inputs.teamSelectionPending;
        launch.teams = inputs.teams;
        launch.adminUrl = inputs.adminUrl;
        launch.history = inputs.history;
        m_launchStatus->setInputs(launch);
        showPage(Page::launch, m_launchPage);
        return;
    }

    if (inputs.task) {
        // The output view starts at its top whenever the task page comes back; while it stays,
        // another task's output replaces the shown one and it scrolls to the end.
        if (m_page != Page::task || !m_terminal) {
            // The old view is handed over before the next line overwrites the pointer to it.
            retireWidget(m_terminal);
            m_terminal = new TerminalOutput(m_browser, m_taskPage);
            m_taskLayout->addWidget(m_terminal, 1);
        }
        m_taskHeader->setTexts(inputs.task->name(),
                               inputs.stopping ? kStopping : inputs.task->command());
        m_terminal->textView()->setAccessibleName(QStringLiteral("Output of ") +
                                                  inputs.task->name());
        // From here m_page is task, so the next call with a task keeps this terminal. A form or
        // launch shown in between changes m_page, and the task then gets a new view.
        showPage(Page::task, m_taskPage);
        // The placeholder goes along only for an idle task. The explicit optional gives both
        // branches of the conditional a common type.
        m_terminal->setInputs(inputs.task->output(), inputs.task->status() == TaskStatus::idle
                                                         ? std::optional<QString>(kTaskNotStarted)
                                                         : std::nullopt);
        return;
    }

    showPage(Page::nothingSelected, m_nothingSelected);
}

} // namespace vok
