#pragma once

#include <QObject>

#include "platform/system_appearance.h"

class QDBusMessage;

namespace vok {

// The appearance setting of the freedesktop portal: org.freedesktop.appearance color-scheme
// (0 no preference, 1 dark, 2 light), read over the session bus and followed through the
// portal's SettingChanged signal. Without a bus or a portal it reports no preference.
class PortalSystemAppearance final : public QObject, public SystemAppearance {
    Q_OBJECT
public:
    explicit PortalSystemAppearance(QObject* parent = nullptr);

    void watch(Callback onChange) override;

    // The preference a color-scheme value stands for.
    static std::optional<bool> fromColorScheme(uint value);

private slots:
    // Takes the whole message: a slot with a QDBusVariant parameter is refused by connect
    // unless that type happens to be registered with the meta-type system beforehand.
    void onSettingChanged(const QDBusMessage& message);

private:
    Callback m_onChange;
};

} // namespace vok
