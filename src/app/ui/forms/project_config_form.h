#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QWidget>

#include <QCoroTask>

#include "platform/web_browser.h"
#include "models/project.h"
#include "services/project_configuration.h"
#include "ui/forms/entry_cards.h"

class QLabel;
class QStackedLayout;

namespace vok {

class MaterialButton;
class MessageBand;
class ProjectService;
class TextField;

// Edits what a project's package.json says about it: its tasks (the scripts), the folder that
// is uploaded and its sites. It reads the file afresh when it opens and writes it back on Save;
// while it reads or writes, a spinner stands in for the whole form.
//
// After a failed read the form shows the error and offers Cancel only, with nothing to edit: it
// would otherwise write back members it never read.
class ProjectConfigForm : public QWidget {
    Q_OBJECT
public:
    // browser: where a site's hosting provider opens.
    ProjectConfigForm(ProjectPtr project, std::shared_ptr<ProjectService> service,
                      std::function<void()> onCancel, std::function<void(ProjectPtr)> onSaved,
                      WebBrowser browser, QWidget* parent = nullptr);

    bool isLoading() const { return m_loading; }
    const std::optional<QString>& errorMessage() const { return m_error; }
    const QList<TaskEntry>& taskEntries() const { return m_tasks->entries(); }
    const QList<LaunchTargetEntry>& siteEntries() const { return m_sites->entries(); }
    QString directoryText() const;

    QCoro::Task<void> saveConfiguration();

private:
    QCoro::Task<void> loadConfiguration();
    void setLoading(bool loading);
    void redraw();
    QWidget* makeTaskCard(const QString& id);
    QWidget* makeSiteCard(const QString& id);
    static void fillTaskCard(QWidget* card, const TaskEntry& entry);
    static void fillSiteCard(QWidget* card, const LaunchTargetEntry& entry);

    ProjectPtr m_project;
    std::shared_ptr<ProjectService> m_service;
    std::function<void()> m_onCancel;
    std::function<void(ProjectPtr)> m_onSaved;
    QString m_defaultServiceUrl;

    bool m_loading = true;
    bool m_loadFailed = false;
    std::optional<QString> m_error;

    QStackedLayout* m_stack;
    QWidget* m_content;
    MessageBand* m_errorBand;
    QWidget* m_editor;
    std::unique_ptr<EntryCards<TaskEntry>> m_tasks;
    TextField* m_directory;
    std::unique_ptr<EntryCards<LaunchTargetEntry>> m_sites;
    MaterialButton* m_save;
    WebBrowser m_browser;
};

} // namespace vok
