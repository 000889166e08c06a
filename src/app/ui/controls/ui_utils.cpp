/*
 * Posts snack bars for widgets that are visible, and turns the failure of an awaited operation
 * into an error snack bar. A null or hidden context drops the message without a sign.
 */
#include "ui/controls/ui_utils.h"

#include <exception>

#include <QPointer>
#include <QWidget>

#include "ui/controls/snack_bar.h"
#include "util/errors.h"

namespace vok {

namespace {

bool isShown(QWidget* context) {
    return context && context->isVisible();
}

} // namespace

void UiUtils::showErrorSnackbar(QWidget* context, const QString& message,
                                std::chrono::milliseconds duration) {
    if (isShown(context))
        SnackBar::post(context, message, SnackBar::Kind::error, duration);
}

void UiUtils::showSnackbar(QWidget* context, const QString& message,
                           std::chrono::milliseconds duration) {
    if (isShown(context))
        SnackBar::post(context, message, SnackBar::Kind::primary, duration);
}

QCoro::Task<void> UiUtils::reportFailures(QWidget* context, QCoro::Task<void> operation) {
    // The widget may be destroyed while the operation runs. The QPointer turns null then, so the
    // failure is dropped instead of reaching a dangling pointer.
    const QPointer<QWidget> guard(context);
    std::exception_ptr failure;
    try {
        co_await std::move(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && guard)
        showErrorSnackbar(guard, displayText(failure));
}

QString UiUtils::withoutExceptionPrefix(const QString& text) {
    static const QString prefix = QStringLiteral("Exception: ");
    // Just the first match goes, wherever it stands: "Failed: Exception: no network" becomes
    // "Failed: no network".
    const qsizetype at = text.indexOf(prefix);
    if (at < 0)
        return text;
    QString result = text;
    result.remove(at, prefix.size());
    return result;
}

} // namespace vok
