#pragma once

#include <QObject>

#include "platform/system_appearance.h"

class QDBusVariant;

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
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    Callback m_onChange;
};

} // namespace vok
