#pragma once

#include <QPointer>
#include <QString>

namespace vok {

class LaunchService;

// Stands for one launch that a LaunchService started: cancelling it cancels that launch and no
// other, not a later launch of the same site.
class LaunchHandle {
public:
    LaunchHandle(LaunchService& service, QString key, quint64 number);

    // The launch's outstanding request ends within one look interval and its later steps do
    // not start. Does nothing once the launch has ended.
    void cancel();
    bool isCancelled() const;
    const QString& key() const { return m_key; }

private:
    QPointer<LaunchService> m_service;
    QString m_key;
    quint64 m_number;
};

} // namespace vok
