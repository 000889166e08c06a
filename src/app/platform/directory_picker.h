#pragma once

#include <optional>

#include <QString>

#include <QCoroTask>

namespace vok {

// Asks the user for a folder. Completes with none when the user cancels.
class DirectoryPicker {
public:
    virtual ~DirectoryPicker() = default;
    virtual QCoro::Task<std::optional<QString>> pickDirectory(QString title,
                                                              QString initialDirectory) = 0;
};

} // namespace vok
