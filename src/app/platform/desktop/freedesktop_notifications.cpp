/*
 * Sends Notify calls over the session bus and matches the server's later signals to callbacks by
 * notification id. The id is known only when the answer to Notify arrives, so the answer's handler
 * holds the callback until then and files it in m_shown. An activation that comes before the
 * answer waits in m_earlyActivations, and the handler then runs the callback at once.
 * m_pendingCalls tells whether an answer is still due.
 */
#include "platform/desktop/freedesktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace vok {

namespace {

const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kNotificationsInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
// A server that does not answer in this time is taken as absent.
constexpr int kCallTimeoutMs = 5000;
constexpr qsizetype kEarlyActivationsKept = 8;

} // namespace

FreedesktopNotifications::FreedesktopNotifications(QString appName, QString iconName,
                                                   QString desktopEntry, QObject* parent)
    : QObject(parent), m_appName(std::move(appName)), m_iconName(std::move(iconName)),
      m_desktopEntry(std::move(desktopEntry)) {}

void FreedesktopNotifications::show(const QString& summary, const QString& body,
                                    std::function<void()> onActivated) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Returning before m_subscribed is set lets a later call try the bus and the subscription
    // again.
    if (!bus.isConnected())
        return;
    if (!m_subscribed) {
        // Subscribed before the first notification, so no activation can come before it.
        bus.connect(kNotificationsService, kNotificationsPath, kNotificationsInterface,
                    QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
        bus.connect(kNotificationsService, kNotificationsPath, kNotificationsInterface,
                    QStringLiteral("NotificationClosed"), this,
                    SLOT(onNotificationClosed(uint, uint)));
        m_subscribed = true;
    }
    QDBusMessage notify =
        QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                       kNotificationsInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), m_desktopEntry);
    // Actions go in pairs of key and label. The 0 replaces no earlier notification, and the -1
    // leaves the expiry time to the server.
    notify << m_appName << uint(0) << m_iconName << summary << body
           << QStringList{kDefaultAction, QStringLiteral("Show")} << hints << int(-1);
    // Not waited for: the answer only gives the id that activations will name.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify, kCallTimeoutMs), this);
    ++m_pendingCalls;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, onActivated = std::move(onActivated)](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<uint> reply = *call;
                call->deleteLater();
                --m_pendingCalls;
                // No server, or one that failed: the notification is simply not shown.
                if (!reply.isError()) {
                    const uint id = reply.value();
                    if (m_earlyActivations.removeAll(id) > 0) {
                        if (onActivated)
                            onActivated();
                    } else {
                        m_shown[id] = onActivated;
                    }
                }
                // With no answer due, the ids left match nothing; one kept on could wrongly run
                // the callback of a later notification given the same id.
                if (m_pendingCalls == 0)
                    m_earlyActivations.clear();
            });
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString& actionKey) {
    if (actionKey != kDefaultAction)
        return;
    const auto found = m_shown.find(id);
    if (found == m_shown.end()) {
        // An unknown id can belong to this object only while an answer is due. A ninth id pushes
        // out the oldest.
        if (m_pendingCalls > 0) {
            m_earlyActivations.append(id);
            while (m_earlyActivations.size() > kEarlyActivationsKept)
                m_earlyActivations.removeFirst();
        }
        return;
    }
    // The callback is moved out and its entry erased before it runs, so it runs once at most and
    // may call show, which changes m_shown, without harm.
    const std::function<void()> onActivated = std::move(found->second);
    m_shown.erase(found);
    if (onActivated)
        onActivated();
}

void FreedesktopNotifications::onNotificationClosed(uint id, uint) {
    // Frees what the callback captured; an id that is not in the map is ignored.
    m_shown.erase(id);
}

} // namespace vok
