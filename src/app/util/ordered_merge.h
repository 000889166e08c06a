#pragma once

#include <utility>

#include <QHash>
#include <QList>
#include <QString>

namespace vok {

// Entries keyed by text, each key once: at the place of its first occurrence, with the value of
// its last. This is how a form writes several entries of the same name (two scripts called
// "build", two keys for one service).
template <typename Value>
QList<std::pair<QString, Value>> mergeByKey(const QList<std::pair<QString, Value>>& entries) {
    QList<std::pair<QString, Value>> merged;
    QHash<QString, qsizetype> places;
    for (const auto& [key, value] : entries) {
        const auto place = places.constFind(key);
        if (place != places.constEnd()) {
            merged[*place].second = value;
        } else {
            places.insert(key, merged.size());
            merged.append({key, value});
        }
    }
    return merged;
}

} // namespace vok
