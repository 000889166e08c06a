#pragma once

#include <QString>

namespace vok {

// The per-user folders that the platform designates.
class StandardDirectories {
public:
    virtual ~StandardDirectories() = default;
    // Where the app keeps its own files (the managed runtime among them).
    virtual QString applicationSupportDirectory() const = 0;
    // Where the app keeps what it can make again (records that make a launch faster, files on
    // their way to a service): the system may clear it.
    virtual QString cacheDirectory() const = 0;
};

} // namespace vok
