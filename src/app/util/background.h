#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTask>

namespace vok {

namespace detail {

template <typename R> struct BackgroundOutcome {
    std::optional<R> value;
    std::exception_ptr error;
};

template <> struct BackgroundOutcome<void> { std::exception_ptr error; };

// Runs fn, keeping its result or its error for the thread that awaits it.
template <typename Fn> auto captureOutcome(Fn& fn) {
    using R = std::invoke_result_t<Fn&>;
    BackgroundOutcome<R> outcome;
    try {
        if constexpr (std::is_void_v<R>)
            fn();
        else
            outcome.value.emplace(fn());
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

} // namespace detail

// Runs fn on the global thread pool and resumes the awaiting coroutine on its own thread with
// fn's result. An exception thrown by fn is rethrown to the awaiting coroutine as it was.
//
// Callers: name the lambda before the co_await and pass it moved. GCC 12 destroys a capturing
// lambda written inline as an argument in a co_await expression before the callee is done
// with it.
template <typename Fn> QCoro::Task<std::invoke_result_t<Fn&>> runInBackground(Fn fn) {
    using R = std::invoke_result_t<Fn&>;
    QFuture<detail::BackgroundOutcome<R>> future =
        QtConcurrent::run(&detail::captureOutcome<Fn>, std::ref(fn));
    detail::BackgroundOutcome<R> outcome = co_await std::move(future);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome.value);
}

} // namespace vok
