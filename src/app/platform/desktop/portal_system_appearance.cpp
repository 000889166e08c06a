/*
 * Reports the desktop's light or dark preference to one callback from two sources: the answer to a
 * Read call made at the start, and the SettingChanged signals. Both values go through unwrap and
 * fromColorScheme, so the callback gets true for 1, false for 2 and nullopt for the rest. watch
 * stores the callback before anything else, because without a bus it is called before watch
 * returns.
 */
#include "platform/desktop/portal_system_appearance.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace vok {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal wraps the value in variants, once or twice depending on its version.
uint unwrap(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    // A value that is not a number gives 0, which fromColorScheme turns into nullopt.
    return value.toUInt();
}

} // namespace

PortalSystemAppearance::PortalSystemAppearance(QObject* parent) : QObject(parent) {}

std::optional<bool> PortalSystemAppearance::fromColorScheme(uint value) {
    switch (value) {
    case 1:
        return true;
    case 2:
        return false;
    default:
        return std::nullopt;
    }
}

void PortalSystemAppearance::watch(Callback onChange) {
    m_onChange = std::move(onChange);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_onChange(std::nullopt);
        return;
    }
    // Subscribed before the value is read, so a change made in between is not missed. A refused
    // subscription only warns, and the read still goes out.
    if (!bus.connect(kPortalService, kPortalPath, kPortalInterface,
                     QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QDBusMessage))))
        qWarning("Cannot follow the desktop's light or dark setting: %s",
                 qPrintable(bus.lastError().message()));

    // Asked without waiting: the window shows at once, in the palette's brightness until the
    // portal answers.
    QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                       kPortalInterface, QStringLiteral("Read"));
    read << kGroup << kKey;
    // No answer within 2000 ms counts as an error reply, which reports nullopt.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<QVariant> reply = *call;
                call->deleteLater();
                if (reply.isError())
                    m_onChange(std::nullopt);
                else
                    m_onChange(fromColorScheme(unwrap(reply.value())));
            });
}

void PortalSystemAppearance::onSettingChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 3 || !m_onChange)
        return;
    // The signal is not limited to this setting, so group and key are both compared before the
    // value is used.
    if (arguments[0].toString() == kGroup && arguments[1].toString() == kKey)
        m_onChange(fromColorScheme(unwrap(arguments[2])));
}

} // namespace vok
