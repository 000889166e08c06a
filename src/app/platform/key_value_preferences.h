#pragma once

#include <optional>

#include <QString>

namespace vok {

// A small persistent store of text values under text keys. Write failures throw.
class KeyValuePreferences {
public:
    virtual ~KeyValuePreferences() = default;
    virtual std::optional<QString> getString(const QString& key) const = 0;
    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;
};

} // namespace vok
