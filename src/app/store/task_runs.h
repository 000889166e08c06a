#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include "models/project.h"
#include "services/binary_manager.h"
#include "util/circular_buffer.h"
#include "util/shared_operation.h"

namespace vok {

class Navigation;
class OutputFlusher;
class ProjectList;
class TaskService;

// The tasks the user runs: their processes, the output buffers they print into, and the copy of
// each buffer into its task once a frame. A task's output notifies outputChanged(key) only;
// a task that starts, stops or ends notifies changed().
class TaskRuns : public QObject {
    Q_OBJECT
public:
    // outputFrame: the shortest time between two copies of a running task's output into its
    // task.
    TaskRuns(std::shared_ptr<BinaryManager> binaryManager, std::chrono::milliseconds outputFrame,
             ProjectList& projects, Navigation& navigation, QObject* parent = nullptr);
    ~TaskRuns() override;

    // Task keys of the tasks that the user stopped and whose process has not ended yet.
    const QSet<QString>& stoppingTasks() const { return m_stoppingTasks; }
    // Whether the listed task (the very object) is stopping.
    bool isStopping(const TaskPtr& task) const;
    // The output buffer of a task key, or null when none was made.
    const CircularBuffer* outputBuffer(const QString& taskKey) const;
    QStringList outputBufferKeys() const;
    TaskService& taskService() { return *m_taskService; }

    // Starts a task (completes once it started, selected), or stops a running one (completes
    // once it stopped).
    QCoro::Task<void> toggle(ProjectPtr project, TaskPtr task);
    // Stops the project's running tasks; the stops run side by side, each sends SIGTERM before
    // it first waits.
    std::vector<QCoro::Task<void>> stopAll(const ProjectPtr& project);

    // The output buffer of key, made when there is none.
    CircularBuffer& output(const QString& key, const QString& projectPath);
    // Output that is not a task process's (a creation's progress): kept in key's buffer at
    // once; copy runs with the next frame and notifies outputChanged(key).
    void appendOutput(const QString& key, const QString& projectPath, const QString& text,
                      std::function<void(const CircularBuffer&)> copy);
    // Empties key's buffer and drops its pending copy.
    void clearOutput(const QString& key);
    // Drops key's pending copy: its output is final.
    void forgetOutput(const QString& key);
    // Drops the buffers of the project at projectPath (normalised).
    void clearProjectOutput(const QString& projectPath);

    // Ends every running task: SIGTERM before this returns, the escalation to SIGKILL later on
    // the event loop. Nothing notifies from here on.
    void dispose();
    // After dispose: completes once every task process has ended.
    QCoro::Task<void> whenStopped();

signals:
    void changed();
    void outputChanged(QString taskKey);
    // A task's process ended: by itself, or stopped by the user.
    void taskEnded(QString projectPath, QString taskName, int exitCode, bool stoppedByUser);

private:
    struct OutputBuffer {
        QString projectPath; // normalised
        CircularBuffer buffer;
    };

    void onOutput(const ProjectPtr& project, const QString& taskName, const QString& key,
                  const QString& text);
    void onExit(const ProjectPtr& project, const QString& taskName, const QString& key,
                int exitCode);

    ProjectList& m_projects;
    Navigation& m_navigation;
    TaskService* m_taskService;
    OutputFlusher* m_flusher;
    std::map<QString, OutputBuffer> m_buffers;
    QSet<QString> m_stoppingTasks;
    // The keys whose output was copied since the views were last told.
    QSet<QString> m_copiedKeys;
    bool m_disposed = false;
    // Settled by dispose once every task process has ended.
    std::shared_ptr<SharedOperation<bool>> m_tasksStopped;
};

} // namespace vok
