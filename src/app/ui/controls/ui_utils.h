#pragma once

#include <chrono>

#include <QString>

#include <QCoroTask>

class QWidget;

namespace vok {

// The app's ways of telling the user something in passing.
class UiUtils {
public:
    static constexpr std::chrono::milliseconds kDefaultSnackbarDuration = std::chrono::seconds(5);

    // A snack bar with message on the error colour at the bottom of context's window; nothing
    // when context is no longer shown.
    static void showErrorSnackbar(QWidget* context, const QString& message,
                                  std::chrono::milliseconds duration = kDefaultSnackbarDuration);
    // The same on the primary colour, for good news.
    static void showSnackbar(QWidget* context, const QString& message,
                             std::chrono::milliseconds duration = kDefaultSnackbarDuration);

    // Runs an operation that the user started and shows what it raises in an error snack bar
    // (while context is shown).
    static QCoro::Task<void> reportFailures(QWidget* context, QCoro::Task<void> operation);

    // An error's display text as a snack bar shows it: without its first "Exception: ".
    static QString withoutExceptionPrefix(const QString& text);
};

} // namespace vok
