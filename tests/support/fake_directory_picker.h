#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "platform/directory_picker.h"

namespace vok::test {

// Stands in for the person at the folder dialog: answers with a set folder, or cancels.
class FakeDirectoryPicker : public DirectoryPicker {
public:
    explicit FakeDirectoryPicker(std::optional<QString> answer = std::nullopt)
        : m_answer(std::move(answer)) {}

    void setAnswer(std::optional<QString> answer) { m_answer = std::move(answer); }
    // The initial folder of every request, in order.
    const QStringList& initialDirectories() const { return m_initialDirectories; }

    QCoro::Task<std::optional<QString>> pickDirectory(QString title,
                                                      QString initialDirectory) override;

private:
    std::optional<QString> m_answer;
    QStringList m_initialDirectories;
};

} // namespace vok::test
