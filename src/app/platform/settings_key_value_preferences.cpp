/*
 * Keeps text preferences in an INI file through QSettings. Reads come from the QSettings object,
 * while setString and remove change it and then call flush, which writes the file and throws if
 * that fails.
 */
#include "platform/settings_key_value_preferences.h"

#include <QSettings>

#include "app_info.h"
#include "util/errors.h"

namespace vok {

SettingsKeyValuePreferences::SettingsKeyValuePreferences()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                             QString::fromUtf8(kOrganizationName),
                                             QString::fromUtf8(kApplicationName))) {}

// Uses the given file in place of the per-user one, with the same format and behaviour.
SettingsKeyValuePreferences::SettingsKeyValuePreferences(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

// Defined here because the header only declares QSettings, and unique_ptr needs the complete type
// to delete it.
SettingsKeyValuePreferences::~SettingsKeyValuePreferences() = default;

std::optional<QString> SettingsKeyValuePreferences::getString(const QString& key) const {
    const QVariant value = m_settings->value(key);
    // An invalid variant means the key is absent; a stored empty text is valid and comes back as
    // an empty string.
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void SettingsKeyValuePreferences::setString(const QString& key, const QString& value) {
    m_settings->setValue(key, value);
    flush();
}

void SettingsKeyValuePreferences::remove(const QString& key) {
    m_settings->remove(key);
    flush();
}

QString SettingsKeyValuePreferences::filePath() const {
    return m_settings->fileName();
}

void SettingsKeyValuePreferences::flush() {
    // sync() reports nothing itself, so the outcome has to be read from status() after it.
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw FileSystemException(QStringLiteral("Cannot write the preferences"),
                                  m_settings->fileName());
}

} // namespace vok
