#pragma once

#include <functional>
#include <map>

#include <QList>
#include <QObject>

#include "platform/desktop_notifications.h"

class QDBusPendingCallWatcher;

namespace vok {

// Desktop notifications through the org.freedesktop.Notifications service of the session bus.
// Each notification carries the "default" action, which servers run when the notification is
// clicked; the ActionInvoked signal that follows runs the notification's callback.
class FreedesktopNotifications final : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    // appName and iconName as the server shows them; desktopEntry ties the notification to the
    // app's menu entry (without ".desktop").
    explicit FreedesktopNotifications(QString appName = QStringLiteral("Vantre Vok"),
                                      QString iconName = QStringLiteral("dev.trenno.vok"),
                                      QString desktopEntry = QStringLiteral("dev.trenno.vok"),
                                      QObject* parent = nullptr);

    void show(const QString& summary, const QString& body,
              std::function<void()> onActivated) override;

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QString m_appName;
    QString m_iconName;
    QString m_desktopEntry;
    bool m_subscribed = false;
    int m_pendingCalls = 0; // Notify calls not answered yet
    // Callbacks of the notifications shown and not yet closed, by the server's id.
    std::map<uint, std::function<void()>> m_shown;
    // Ids of activations that arrived before the answer that names them (the answer goes
    // through one more queued hop than the signal); a few, the latest, since other apps'
    // notifications are announced here too.
    QList<uint> m_earlyActivations;
};

} // namespace vok
