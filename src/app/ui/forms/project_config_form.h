#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QWidget>

#include <QCoroTask>

#include "models/project.h"
#include "services/project_configuration.h"

class QLabel;
class QStackedLayout;

namespace vok {

class EmptyListBox;
class MaterialButton;
class MessageBand;
class ProjectService;
class ReorderableList;
class TextField;

// Edits what a project's package.json says about it: its tasks (the scripts), the folder that
// is uploaded and its sites. It reads the file afresh when it opens and writes it back on Save;
// while it reads or writes, a spinner stands in for the whole form.
//
// After a failed read the form offers Cancel only: it would otherwise write back members it
// never read.
class ProjectConfigForm : public QWidget {
    Q_OBJECT
public:
    ProjectConfigForm(ProjectPtr project, std::shared_ptr<ProjectService> service,
                      std::function<void()> onCancel, std::function<void(ProjectPtr)> onSaved,
                      QWidget* parent = nullptr);

    bool isLoading() const { return m_loading; }
    const std::optional<QString>& errorMessage() const { return m_error; }
    const QList<TaskEntry>& taskEntries() const { return m_tasks; }
    const QList<LaunchTargetEntry>& siteEntries() const { return m_sites; }
    QString directoryText() const;

    QCoro::Task<void> saveConfiguration();

private:
    QCoro::Task<void> loadConfiguration();
    void addTask();
    void removeTask(const QString& id);
    void reorderTasks(int oldIndex, int newIndex);
    void addLaunchTarget();
    void removeLaunchTarget(const QString& id);
    void reorderLaunchTargets(int oldIndex, int newIndex);

    void setLoading(bool loading);
    void redraw();
    void redrawTasks();
    void redrawSites();
    TaskEntry* taskEntry(const QString& id);
    LaunchTargetEntry* siteEntry(const QString& id);
    QWidget* makeTaskCard(const QString& id);
    QWidget* makeSiteCard(const QString& id);

    ProjectPtr m_project;
    std::shared_ptr<ProjectService> m_service;
    std::function<void()> m_onCancel;
    std::function<void(ProjectPtr)> m_onSaved;
    QString m_defaultServiceUrl;

    QList<TaskEntry> m_tasks;
    QList<LaunchTargetEntry> m_sites;
    bool m_loading = true;
    bool m_loadFailed = false;
    std::optional<QString> m_error;

    QStackedLayout* m_stack;
    QWidget* m_content;
    MessageBand* m_errorBand;
    EmptyListBox* m_noTasks;
    ReorderableList* m_taskList;
    TextField* m_directory;
    EmptyListBox* m_noSites;
    ReorderableList* m_siteList;
    MaterialButton* m_save;
};

} // namespace vok
