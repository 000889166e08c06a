#pragma once

#include <chrono>
#include <functional>
#include <map>

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

namespace vok {

// Spreads the copying of task output into the views' state over frames. A task can print far
// faster than a view can redraw: each piece of output is kept at once by its buffer, but the
// copy into the task (and the notification that makes views redraw) runs at most once per
// interval while output keeps coming, and once more when it stops. The last copy of a key always
// runs after its last piece, so the final state is the same as with one copy per piece.
//
// Output is keyed by task key. A key's pending copy is replaced by a newer one, which reads the
// whole buffer anyway.
class OutputFlusher : public QObject {
    Q_OBJECT
public:
    using Apply = std::function<void()>;

    // notify runs once after every batch of copies.
    explicit OutputFlusher(std::function<void()> notify,
                           std::chrono::milliseconds interval = std::chrono::milliseconds(16),
                           QObject* parent = nullptr);

    // Output of key arrived: apply copies it. Runs at once (with a notification) when the last
    // batch is at least one interval old, else with the next batch.
    void schedule(const QString& key, Apply apply);

    // Runs key's pending copy now, without notifying; false when none was pending. For the end
    // of a task, whose final state must include all of its output.
    bool flush(const QString& key);

    // Drops key's pending copy (the task starts again, or its project goes).
    void forget(const QString& key);
    // Drops the pending copies of the keys for which matches is true.
    void forgetIf(const std::function<bool(const QString&)>& matches);
    // Drops every pending copy and stops.
    void clear();

    bool isPending(const QString& key) const { return m_pending.count(key) > 0; }
    bool hasPending() const { return !m_pending.empty(); }

private:
    void onTimeout();
    void runBatch();

    std::function<void()> m_notify;
    std::chrono::milliseconds m_interval;
    QTimer m_timer;
    QElapsedTimer m_sinceBatch;
    std::map<QString, Apply> m_pending;
};

} // namespace vok
