/*
 * Builds the text shown for a failure: an Error's own displayText(), what() read as UTF-8 for
 * other standard exceptions, a fixed text for the rest.
 */
#include "util/errors.h"

#include <cstring>

namespace vok {

QString FileSystemException::displayText() const {
    QString text = QStringLiteral("FileSystemException: ") + message();
    if (!m_path.isEmpty())
        text += QStringLiteral(", path = '%1'").arg(m_path);
    if (!m_osError.isEmpty())
        text += QStringLiteral(" (OS Error: %1)").arg(m_osError);
    return text;
}

QString displayText(const std::exception_ptr& error) {
    try {
        // Rethrowing recovers the type behind the pointer, which must not be null. Error derives
        // from std::exception, so its handler has to come first.
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.displayText();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString osErrorText(int error) {
    return QStringLiteral("%1, errno = %2")
        .arg(QString::fromLocal8Bit(std::strerror(error)))
        .arg(error);
}

} // namespace vok
