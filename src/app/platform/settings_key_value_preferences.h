#pragma once

#include <memory>

#include "platform/key_value_preferences.h"

class QSettings;

namespace vok {

// QSettings in INI form under the user's configuration folder ($XDG_CONFIG_HOME), named after
// the bundle identifier. Every write is flushed to disk at once, so a write failure is seen
// by the caller that made it.
class SettingsKeyValuePreferences final : public KeyValuePreferences {
public:
    SettingsKeyValuePreferences();
    explicit SettingsKeyValuePreferences(const QString& filePath);
    ~SettingsKeyValuePreferences() override;

    std::optional<QString> getString(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void remove(const QString& key) override;
    QString filePath() const;

private:
    void flush();
    std::unique_ptr<QSettings> m_settings;
};

} // namespace vok
