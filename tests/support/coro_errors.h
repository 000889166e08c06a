#pragma once

#include <exception>

#include <QString>

#include <QCoroTask>

#include "support/coro.h"
#include "util/errors.h"

namespace vok::test {

// Runs a coroutine to its end and gives the error it raised, or none when it succeeded.
template <typename T> std::exception_ptr errorOf(QCoro::Task<T> task) {
    try {
        run(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

// The display text of the error the coroutine raised; "(no error)" when it succeeded, so an
// expectation on the text fails readably.
template <typename T> QString errorText(QCoro::Task<T> task) {
    const std::exception_ptr error = errorOf(std::move(task));
    return error ? displayText(error) : QStringLiteral("(no error)");
}

} // namespace vok::test
