#pragma once

#include <exception>

#include <QString>

#include <QCoroTask>

#include "util/errors.h"

namespace vok::test {

namespace detail {
template <typename T> QCoro::Task<void> captureError(QCoro::Task<T> task, std::exception_ptr* out) {
    try {
        co_await std::move(task);
    } catch (...) {
        *out = std::current_exception();
    }
}
} // namespace detail

// Runs a coroutine to its end and gives the error it raised, or none when it succeeded.
template <typename T> std::exception_ptr errorOf(QCoro::Task<T> task) {
    std::exception_ptr error;
    QCoro::waitFor(detail::captureError(std::move(task), &error));
    return error;
}

// The display text of the error the coroutine raised; "(no error)" when it succeeded, so an
// expectation on the text fails readably.
template <typename T> QString errorText(QCoro::Task<T> task) {
    const std::exception_ptr error = errorOf(std::move(task));
    return error ? displayText(error) : QStringLiteral("(no error)");
}

} // namespace vok::test
