/*
 * Shows Qt's folder dialog over the active window and completes with the chosen folder. The call
 * blocks until the dialog closes, and the empty string of a cancel becomes nullopt.
 */
#include "platform/desktop/dialog_directory_picker.h"

#include <QApplication>
#include <QFileDialog>

namespace vok {

QCoro::Task<std::optional<QString>> DialogDirectoryPicker::pickDirectory(QString title,
                                                                         QString initialDirectory) {
    const QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(), title,
                                                             initialDirectory);
    if (chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen;
}

} // namespace vok
