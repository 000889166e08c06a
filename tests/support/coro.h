#pragma once

#include <exception>
#include <optional>
#include <type_traits>

#include <QEventLoop>

#include <QCoroTask>

namespace vok::test {

namespace detail {

struct Outcome {
    bool done = false;
    std::exception_ptr error;
    QEventLoop loop;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<T>* value, Outcome* outcome) {
    try {
        value->emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    outcome->loop.quit();
}

inline QCoro::Task<void> driveVoid(QCoro::Task<void> task, Outcome* outcome) {
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    outcome->loop.quit();
}

} // namespace detail

// Runs a coroutine to its end on a nested event loop and gives its result, or rethrows its
// error. A coroutine that finishes without suspending never enters the loop.
template <typename T> T run(QCoro::Task<T> task) {
    detail::Outcome outcome;
    if constexpr (std::is_void_v<T>) {
        auto driver = detail::driveVoid(std::move(task), &outcome);
        if (!outcome.done)
            outcome.loop.exec();
        if (outcome.error)
            std::rethrow_exception(outcome.error);
    } else {
        std::optional<T> value;
        auto driver = detail::drive(std::move(task), &value, &outcome);
        if (!outcome.done)
            outcome.loop.exec();
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        return std::move(*value);
    }
}

} // namespace vok::test
