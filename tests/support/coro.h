#pragma once

#include <optional>
#include <type_traits>

#include <QCoroTask>

namespace vok::test {

namespace detail {
template <typename T>
QCoro::Task<void> storeResult(QCoro::Task<T> task, std::optional<T>* out) {
    out->emplace(co_await std::move(task));
}
} // namespace detail

// Runs a coroutine to its end on a nested event loop and gives its result (or throws).
template <typename T>
T run(QCoro::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(std::move(task));
    } else {
        std::optional<T> result;
        QCoro::waitFor(detail::storeResult(std::move(task), &result));
        return std::move(*result);
    }
}

} // namespace vok::test
