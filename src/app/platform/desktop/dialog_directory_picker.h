#pragma once

#include "platform/directory_picker.h"

namespace vok {

// The platform's folder chooser dialog.
class DialogDirectoryPicker final : public DirectoryPicker {
public:
    QCoro::Task<std::optional<QString>> pickDirectory(QString title,
                                                      QString initialDirectory) override;
};

} // namespace vok
