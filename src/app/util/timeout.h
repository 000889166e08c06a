#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <QObject>
#include <QTimer>

#include <QCoroSignal>
#include <QCoroTask>

namespace vok {

// Wakes the coroutine that waits in awaitWithTimeout, from whichever side finishes first.
//
// A coroutine awaiting a signal through qCoro is resumed by a queued call per emission; a second
// emission before the first call ran would resume it twice. settle() therefore emits once only,
// and a waiter for several events uses one race per wait.
class TimeoutRace : public QObject {
    Q_OBJECT
public:
    bool finished = false;
    std::exception_ptr error;

    void settle() {
        if (m_signalled)
            return;
        m_signalled = true;
        emit settled();
    }

signals:
    void settled();

private:
    bool m_signalled = false;
};

namespace detail {

template <typename T> struct TimeoutState : TimeoutRace { std::optional<T> value; };

template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<TimeoutState<T>> state) {
    try {
        state->value.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->finished = true;
    state->settle();
}

} // namespace detail

// Waits for task at most limit. Gives its value, rethrows its error, or gives none when the
// time ran out first; the task itself then goes on, and its outcome is dropped.
template <typename T>
QCoro::Task<std::optional<T>> awaitWithTimeout(QCoro::Task<T> task,
                                               std::chrono::milliseconds limit) {
    auto state = std::make_shared<detail::TimeoutState<T>>();
    detail::settle(std::move(task), state);
    if (!state->finished) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, state.get(),
                         [race = state.get()] { race->settle(); });
        timer.start(limit);
        co_await qCoro(state.get(), &TimeoutRace::settled);
    }
    if (!state->finished)
        co_return std::nullopt;
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::move(state->value);
}

} // namespace vok
