#pragma once

#include <optional>
#include <utility>
#include <variant>

#include <QString>

namespace vok {

// The outcome of a project operation: a value, or an error text for the user. Project
// operations report failures this way instead of throwing.
template <typename T>
class Result {
public:
    static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(QString error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool isSuccess() const { return m_state.index() == 0; }
    const T& value() const { return std::get<0>(m_state); }
    const QString& error() const { return std::get<1>(m_state); }

private:
    template <std::size_t I, typename A>
    Result(std::in_place_index_t<I> index, A&& arg) : m_state(index, std::forward<A>(arg)) {}
    std::variant<T, QString> m_state;
};

} // namespace vok
