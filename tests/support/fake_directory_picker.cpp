/*
 * Answers each request at once with the set answer, after noting its initial folder.
 */
#include "support/fake_directory_picker.h"

namespace vok::test {

QCoro::Task<std::optional<QString>> FakeDirectoryPicker::pickDirectory(QString title,
                                                                       QString initialDirectory) {
    Q_UNUSED(title);
    m_initialDirectories.append(initialDirectory);
    // Copied, so later requests get the same answer.
    co_return std::optional<QString>(m_answer);
}

} // namespace vok::test
