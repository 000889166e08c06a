#pragma once

#include <exception>
#include <optional>
#include <type_traits>

#include <QCoroTask>

namespace vok::test {

namespace detail {
// QCoro::waitFor never leaves its nested event loop when the awaited task throws, so the error
// is caught here, the coroutine ends normally, and run() rethrows it.
template <typename T>
QCoro::Task<void> storeResult(QCoro::Task<T> task, std::optional<T>* out,
                              std::exception_ptr* error) {
    try {
        out->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
}

inline QCoro::Task<void> storeError(QCoro::Task<void> task, std::exception_ptr* error) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}
} // namespace detail

// Runs a coroutine to its end on a nested event loop and gives its result (or throws).
template <typename T> T run(QCoro::Task<T> task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::storeError(std::move(task), &error));
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        QCoro::waitFor(detail::storeResult(std::move(task), &result, &error));
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

} // namespace vok::test
