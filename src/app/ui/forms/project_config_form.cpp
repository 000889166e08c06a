/*
 * Loads a project's tasks, upload directory and sites from package.json into editable widgets and
 * writes them back. The constructor builds a spinner page and a content page, then starts
 * loadConfiguration, which fills the entry lists and the directory field. setLoading swaps the
 * pages and, when loading ends, calls redraw to show the error state and the cards.
 * saveConfiguration goes the other way: it copies the form's values, writes the file, reloads the
 * project and reports to onSaved. Both coroutines can outlast the form, so they check a QPointer
 * before they use its members after waiting.
 */
#include "ui/forms/project_config_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "services/project_service.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/material_button.h"
#include "ui/controls/progress_spinner.h"
#include "ui/controls/text_field.h"
#include "ui/forms/form_header.h"
#include "ui/forms/form_layout.h"
#include "ui/forms/message_band.h"
#include "ui/forms/section_header.h"
#include "ui/theme/theme.h"
#include "util/errors.h"
#include "platform/web_browser.h"
#include "util/web_address.h"

namespace vok {

// m_defaultServiceUrl is worked out from m_service because the parameter has been moved from by
// then. This relies on m_service being declared before it in the class, and service must not be
// null.
ProjectConfigForm::ProjectConfigForm(ProjectPtr project, std::shared_ptr<ProjectService> service,
                                     std::function<void()> onCancel,
                                     std::function<void(ProjectPtr)> onSaved, WebBrowser browser,
                                     QWidget* parent)
    : QWidget(parent), m_project(std::move(project)), m_service(std::move(service)),
      m_onCancel(std::move(onCancel)), m_onSaved(std::move(onSaved)),
      m_defaultServiceUrl(ProjectConfiguration::defaultServiceUrl(m_service->defaultServiceHost())),
      m_stack(new QStackedLayout(this)), m_browser(std::move(browser)) {
    setObjectName(QStringLiteral("projectConfigForm"));
    // The spinner must be the first page and m_content the second, as setLoading picks them by
    // index.
    m_stack->addWidget(FormLayout::spinnerPage(this));

    m_content = new QWidget(this);
    auto* page = new QVBoxLayout(m_content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(new FormHeader(
        Icon::settings, QStringLiteral("Configure ") + m_project->name(), FormHeader::Style::band,
        [this] { m_onCancel(); }, m_content));
    auto [scroll, body] = FormLayout::scrollingBody(m_content);
    page->addWidget(scroll, 1);

    m_errorBand = new MessageBand(MessageBand::Kind::error, body);
    body->layout()->addWidget(m_errorBand);

    // What can be edited, in one piece: after a failed read it goes, and the error stays.
    m_editor = new QWidget(body);
    m_editor->setObjectName(QStringLiteral("editor"));
    auto* layout = new QVBoxLayout(m_editor);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(body->layout()->spacing());
    body->layout()->addWidget(m_editor);
    // The callback reads m_tasks only when clicked, so the header can be laid out above cards that
    // do not exist yet.
    auto* tasksHeader = new SectionHeader(
        Icon::playCircle, QStringLiteral("Tasks"), [this] { m_tasks->append(TaskEntry::make()); },
        m_editor);
    tasksHeader->setObjectName(QStringLiteral("tasksHeader"));
    layout->addWidget(tasksHeader);
    // makeTaskCard itself goes through m_tasks, so no card can be made before this assignment is
    // done.
    m_tasks = std::make_unique<EntryCards<TaskEntry>>(
        m_editor, layout, QStringLiteral("taskCards"),
        QStringLiteral("No tasks yet. Click + to add one."),
        [this](const QString& id) { return makeTaskCard(id); }, &ProjectConfigForm::fillTaskCard);
    m_tasks->setAccessibleName(QStringLiteral("Tasks"));

    layout->addSpacing(8);
    layout->addWidget(FormLayout::boldLabel(QStringLiteral("Uploaded Directory"), m_editor));
    layout->addWidget(FormLayout::helpText(
        QStringLiteral("Directory to upload (e.g., \"_site\" for 11ty, \"public\" for Hugo). "
                       "Leave empty to upload the entire project directory."),
        m_editor));
    m_directory = new TextField(QStringLiteral("Directory"), m_editor);
    m_directory->setObjectName(QStringLiteral("directoryField"));
    m_directory->setHint(QStringLiteral("_site, public, or leave empty"));
    connect(m_directory, &TextField::returnPressed, this, [this] { saveConfiguration(); });
    layout->addWidget(m_directory);

    layout->addSpacing(8);
    auto* sitesHeader = new SectionHeader(
        Icon::upload, QStringLiteral("Sites"),
        [this] { m_sites->append(LaunchTargetEntry::make({}, {}, m_defaultServiceUrl)); },
        m_editor);
    sitesHeader->setObjectName(QStringLiteral("sitesHeader"));
    layout->addWidget(sitesHeader);
    m_sites = std::make_unique<EntryCards<LaunchTargetEntry>>(
        m_editor, layout, QStringLiteral("siteCards"),
        QStringLiteral("No sites yet. Click + to add one."),
        [this](const QString& id) { return makeSiteCard(id); }, &ProjectConfigForm::fillSiteCard);
    m_sites->setAccessibleName(QStringLiteral("Sites"));

    // Both buttons belong to body, outside m_editor, so Cancel stays when the editor is hidden and
    // redraw has to hide Save separately.
    auto* cancel = new MaterialButton(MaterialButton::Kind::text, QStringLiteral("Cancel"), body);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QAbstractButton::clicked, this, [this] { m_onCancel(); });
    m_save = new MaterialButton(MaterialButton::Kind::filled, QStringLiteral("Save"), body);
    m_save->setObjectName(QStringLiteral("saveButton"));
    connect(m_save, &QAbstractButton::clicked, this, [this] { saveConfiguration(); });
    // The cast is unchecked and holds only as long as scrollingBody gives body a QVBoxLayout.
    auto* bodyLayout = static_cast<QVBoxLayout*>(body->layout());
    bodyLayout->addLayout(FormLayout::buttonRow({cancel, m_save}));
    bodyLayout->addStretch();

    m_stack->addWidget(m_content);
    // The loading state comes first because a QCoro task runs at once up to its first suspension.
    // In the other order, a load that finished without waiting would be covered by the spinner
    // again.
    setLoading(true);
    loadConfiguration();
}

// The directory has no entry list behind it: the text field is the one place where its value is
// kept.
QString ProjectConfigForm::directoryText() const {
    return m_directory->text();
}

// Widgets are redrawn only when loading ends, so callers update the entries and m_error before
// they pass false.
void ProjectConfigForm::setLoading(bool loading) {
    m_loading = loading;
    m_stack->setCurrentIndex(loading ? 0 : 1);
    if (!loading)
        redraw();
}

QCoro::Task<void> ProjectConfigForm::loadConfiguration() {
    const QPointer<ProjectConfigForm> self(this);
    const QString path = m_project->path();
    std::exception_ptr failure;
    Json packageJson;
    try {
        packageJson = co_await ProjectService::readPackageJson(path);
    } catch (...) {
        failure = std::current_exception();
    }
    // The form may have been closed during the read, and the steps below use its members.
    if (!self)
        co_return;
    if (!failure) {
        // What was read before a member of the wrong type stays; the rest keeps its content.
        QString directory = m_directory->text();
        try {
            ProjectConfiguration::read(packageJson, m_defaultServiceUrl, m_tasks->entries(),
                                       directory, m_sites->entries());
        } catch (...) {
            failure = std::current_exception();
        }
        // Set after an exception too, so that a directory read before the failure is kept. The
        // lists need no such step, as read is given them directly.
        m_directory->setText(directory);
    }
    if (failure) {
        m_error = displayText(failure);
        // Nothing in this class sets this back to false, so reading again takes a new form.
        m_loadFailed = true;
    }
    setLoading(false);
}

QCoro::Task<void> ProjectConfigForm::saveConfiguration() {
    // Enter in a field and the Save button both lead here. The check stops a second save while one
    // is running and a save before the first read has ended.
    if (m_loading || m_loadFailed)
        co_return;
    const QPointer<ProjectConfigForm> self(this);
    // What is saved is what the form holds now; the form may go while the file is written.
    const QList<TaskEntry> tasks = m_tasks->entries();
    const QList<LaunchTargetEntry> sites = m_sites->entries();
    const QString directory = m_directory->text();
    // With these held locally, the reload and the onSaved call still take place when the form is
    // closed during the write.
    const ProjectPtr project = m_project;
    const std::shared_ptr<ProjectService> service = m_service;
    const std::function<void(ProjectPtr)> onSaved = m_onSaved;
    m_error.reset();
    setLoading(true);

    std::exception_ptr failure;
    std::optional<QString> reloadError;
    try {
        // The file is read again so that write starts from its present content, not from what it
        // held when the form opened. If this read throws, nothing is written.
        const Json current = co_await ProjectService::readPackageJson(project->path());
        co_await ProjectService::writePackageJson(
            project->path(), ProjectConfiguration::write(current, tasks, directory, sites));
        const Result<ProjectPtr> reloaded = co_await service->reloadProject(project);
        // After a success the spinner stays and no member is touched, as onSaved may have removed
        // the form. When only the reload fails, the file is already written; the form returns with
        // its entries and an error.
        if (reloaded.isSuccess()) {
            onSaved(reloaded.value());
            co_return;
        }
        reloadError = reloaded.error();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // One of the two is set here: an exception filled failure, and without one the try block
    // either returned or filled reloadError.
    m_error = failure ? displayText(failure) : *reloadError;
    setLoading(false);
}

void ProjectConfigForm::redraw() {
    m_errorBand->setVisible(m_error.has_value());
    m_errorBand->setMessage(m_error.value_or(QString()));
    // Edits that could never be saved are not offered: the error and Cancel remain.
    m_editor->setVisible(!m_loadFailed);
    m_save->setVisible(!m_loadFailed);
    m_tasks->draw();
    m_sites->draw();
}

// The object names must match those given in makeTaskCard: findChild returns null for an unknown
// name, and the result is used directly.
void ProjectConfigForm::fillTaskCard(QWidget* card, const TaskEntry& entry) {
    card->findChild<TextField*>(QStringLiteral("nameField"))->setText(entry.name);
    card->findChild<TextField*>(QStringLiteral("commandField"))->setText(entry.command);
}

void ProjectConfigForm::fillSiteCard(QWidget* card, const LaunchTargetEntry& entry) {
    card->findChild<TextField*>(QStringLiteral("nameField"))->setText(entry.name);
    card->findChild<TextField*>(QStringLiteral("domainField"))->setText(entry.domain);
    card->findChild<TextField*>(QStringLiteral("serviceField"))->setText(entry.service);
    // This sets the button for the text just filled in; the textEdited connection in makeSiteCard
    // applies the same rule while the user types.
    card->findChild<IconButton*>(QStringLiteral("browseButton"))
        ->setEnabled(!entry.service.isEmpty());
}

QWidget* ProjectConfigForm::makeTaskCard(const QString& id) {
    const auto card = m_tasks->newCard(id, QStringLiteral("taskCard"));
    TextField* name = m_tasks->field(card, QStringLiteral("Name"), QStringLiteral("nameField"), id,
                                     &TaskEntry::name);
    TextField* command = m_tasks->field(card, QStringLiteral("Command"),
                                        QStringLiteral("commandField"), id, &TaskEntry::command);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // The stretch factors share out the width left after the spacing: of a row 612 pixels wide,
    // 600 remain, about 200 for the name and 400 for the command.
    row->addWidget(name, 1);
    row->addWidget(command, 2);
    card.fields->addLayout(row);
    connect(name, &TextField::returnPressed, this, [this] { saveConfiguration(); });
    connect(command, &TextField::returnPressed, this, [this] { saveConfiguration(); });
    return card.card;
}

QWidget* ProjectConfigForm::makeSiteCard(const QString& id) {
    const auto card = m_sites->newCard(id, QStringLiteral("siteCard"));
    TextField* name = m_sites->field(card, QStringLiteral("Name"), QStringLiteral("nameField"), id,
                                     &LaunchTargetEntry::name);
    TextField* domain =
        m_sites->field(card, QStringLiteral("Domain"), QStringLiteral("domainField"), id,
                       &LaunchTargetEntry::domain);
    TextField* service =
        m_sites->field(card, QStringLiteral("Hosting Provider"), QStringLiteral("serviceField"), id,
                       &LaunchTargetEntry::service);
    service->setHint(m_service->defaultServiceHost());
    auto* browse =
        new IconButton(Icon::openInNew, QStringLiteral("Browse to Hosting Provider"), card.card);
    browse->setObjectName(QStringLiteral("browseButton"));
    browse->setIconRole(ColorRole::primary);
    auto* serviceRow = new QHBoxLayout;
    serviceRow->setSpacing(4);
    serviceRow->addWidget(service, 1);
    serviceRow->addWidget(browse, 0, Qt::AlignBottom);
    card.fields->addWidget(name);
    card.fields->addWidget(domain);
    card.fields->addLayout(serviceRow);

    // Enter moves on from the name and the domain; in the hosting provider it saves.
    connect(name, &TextField::returnPressed, domain, [domain] { domain->setFocus(); });
    connect(domain, &TextField::returnPressed, service, [service] { service->setFocus(); });
    connect(service, &TextField::returnPressed, this, [this] { saveConfiguration(); });
    connect(service, &TextField::textEdited, browse,
            [browse](const QString& text) { browse->setEnabled(!text.isEmpty()); });
    // The handler keeps the id and looks the entry up at each click, so it opens the address as
    // last edited and does nothing once the entry is gone.
    connect(browse, &QAbstractButton::clicked, this, [this, id] {
        if (const LaunchTargetEntry* entry = m_sites->find(id))
            m_browser.open(WebAddress::withScheme(entry->service));
    });
    return card.card;
}

} // namespace vok
