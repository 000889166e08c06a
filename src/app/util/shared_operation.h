#pragma once

#include <exception>
#include <optional>

#include <QObject>

#include <QCoroSignal>
#include <QCoroTask>

namespace vok {

class SharedOperationBase : public QObject {
    Q_OBJECT
signals:
    void settled();
};

// The outcome of one operation that several coroutines wait for: the first caller runs it and
// settles it; the others await result().
template <typename T> class SharedOperation : public SharedOperationBase {
public:
    // The first outcome counts; later ones are ignored.
    void succeed(T value) {
        if (m_settled)
            return;
        m_value = std::move(value);
        m_settled = true;
        emit settled();
    }
    void fail(std::exception_ptr error) {
        if (m_settled)
            return;
        m_error = std::move(error);
        m_settled = true;
        emit settled();
    }
    QCoro::Task<T> result() {
        if (!m_settled)
            co_await qCoro(static_cast<SharedOperationBase*>(this), &SharedOperationBase::settled);
        if (m_error)
            std::rethrow_exception(m_error);
        // A copy for each waiter: QCoro would move from a non-const lvalue given to co_return.
        co_return T(*m_value);
    }

private:
    bool m_settled = false;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

} // namespace vok
