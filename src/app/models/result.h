#pragma once

#include <optional>
#include <utility>
#include <variant>

#include <QString>

namespace vok {

// What kind of failure a Result holds, for callers that act on the kind rather than only show
// the text.
enum class FailureCode {
    other,
    // The user closed the folder picker without choosing: nothing to report.
    noDirectorySelected,
};

// The outcome of a project operation: a value, or an error text for the user with its kind.
// Project operations report failures this way instead of throwing.
template <typename T>
class Result {
public:
    static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(QString error, FailureCode code = FailureCode::other) {
        return Result(std::in_place_index<1>, Failure{std::move(error), code});
    }

    bool isSuccess() const { return m_state.index() == 0; }
    const T& value() const { return std::get<0>(m_state); }
    const QString& error() const { return std::get<1>(m_state).text; }
    // The kind of failure; other for a success.
    FailureCode code() const {
        return isSuccess() ? FailureCode::other : std::get<1>(m_state).code;
    }

private:
    struct Failure {
        QString text;
        FailureCode code;
    };

    template <std::size_t I, typename A>
    Result(std::in_place_index_t<I> index, A&& arg) : m_state(index, std::forward<A>(arg)) {}
    std::variant<T, Failure> m_state;
};

} // namespace vok
