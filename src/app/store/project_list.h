#pragma once

#include <memory>
#include <utility>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include "models/project.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "util/shared_operation.h"

namespace vok {

class Navigation;
class PackageJsonWatcher;

// An ordered map of small size: keys in insertion order, as the views list them.
template <typename V> using OrderedMap = QList<std::pair<QString, V>>;

// The listed projects in the user's order, the folders on their way in or out of the list, the
// saved projects that failed to load, and the saving of the list. A listed project is read again
// whenever its package.json changes. Lists and maps that views compare are replaced, not
// mutated.
//
// The operations the user starts tell views through changed(). The others are the steps that
// the rest of the store takes on the list; they tell nobody, and their caller notifies once it
// is done.
class ProjectList : public QObject {
    Q_OBJECT
public:
    ProjectList(std::shared_ptr<ProjectService> projectService, PreferencesService& preferences,
                Navigation& navigation, QObject* parent = nullptr);
    ~ProjectList() override;

    const QList<ProjectPtr>& projects() const { return m_projects; }
    bool loading() const { return m_loading; }
    const QSet<QString>& removingPaths() const { return m_removingPaths; }
    const QStringList& importingPaths() const { return m_importingPaths; }
    const OrderedMap<QString>& importErrors() const { return m_importErrors; }
    QStringList watchedPaths() const;

    qsizetype indexOf(const QString& path) const;
    // The listed project at path; none when no listed project has that path.
    ProjectPtr find(const QString& path) const;
    // The project listed under project's path now, or project itself when none is.
    ProjectPtr current(const ProjectPtr& project) const;
    // The listed project and its task (site) that stand for what a view handed in: the same
    // object when it is still listed, else the one of the same name.
    std::pair<ProjectPtr, TaskPtr> resolveTask(const ProjectPtr& project,
                                               const TaskPtr& task) const;
    std::pair<ProjectPtr, SitePtr> resolveSite(const ProjectPtr& project,
                                               const SitePtr& site) const;
    // Whether the folder at path is listed, or on its way in.
    bool isListedOrImporting(const QString& path) const;

    // Completes when the saved projects are loaded.
    QCoro::Task<void> load();
    // Each completes after the list is saved; a failure to save propagates, except for add,
    // which turns it into an import error.
    QCoro::Task<void> add(ProjectPtr project);
    // to is counted before the move.
    QCoro::Task<void> reorder(int from, int to);
    void dismissImportError(QString path);
    QCoro::Task<void> retryImport(QString path);

    // Steps for the rest of the store; none notifies.
    void prepend(const ProjectPtr& project);
    void replace(qsizetype index, const ProjectPtr& project);
    // A re-read project put where the listed one is, with the state of what still runs in the
    // listed one carried over and the selection moved onto the carried task or site. Gives the
    // project as placed.
    ProjectPtr replaceCarryingOver(qsizetype index, const ProjectPtr& reread);
    // Replace an element of a project's task or site list (found by identity) in place; the
    // selection moves onto the replacement.
    void replaceTask(const ProjectPtr& project, const TaskPtr& before, const TaskPtr& after);
    void replaceSite(const ProjectPtr& project, const SitePtr& before, const SitePtr& after);
    // Takes off every project listed under path (a reload may have replaced the one given) and
    // stops watching it; gives what was taken off, given included.
    QList<ProjectPtr> takeOff(const ProjectPtr& given);
    void setImporting(const QString& path, bool importing);
    void setRemoving(const QString& path, bool removing);
    void watch(const ProjectPtr& project);
    QCoro::Task<void> save();
    // Saves without a waiter: a failure changes nothing the user could act on.
    QCoro::Task<void> saveDetached();

    // Stops watching and changes nothing more; the saves under way go on.
    void dispose();
    // Completes when the saves under way are written.
    QCoro::Task<void> whenSaved();
    void notifyChanged();

signals:
    void changed();

private:
    QCoro::Task<void> reload(QString path);

    std::shared_ptr<ProjectService> m_projectService;
    PreferencesService& m_preferences;
    Navigation& m_navigation;
    PackageJsonWatcher* m_watcher;

    QList<ProjectPtr> m_projects;
    bool m_loading = true;
    QSet<QString> m_removingPaths;
    QStringList m_importingPaths;
    OrderedMap<QString> m_importErrors;
    // Saved projects that failed to load: saved with the list until the user dismisses their
    // error row, so that Retry can load them once they are mended, after a restart too.
    OrderedMap<ProjectPtr> m_unloadedSaved;
    bool m_disposed = false;
    // Saves of the list under way, and what settles when the last one ends.
    int m_savesInFlight = 0;
    std::shared_ptr<SharedOperation<bool>> m_savesWritten;
};

} // namespace vok
