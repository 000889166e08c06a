#pragma once

#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vok::host {

// Threads for what a request needs done that would hold up an event loop: unpacking and
// decoding bodies, the calls that read and write the stores. They run at a lower priority than
// the loops, so that the sites keep answering quickly while uploads are unpacked.
class WorkerPool {
public:
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs work on one of the pool's threads; the awaiting coroutine resumes on its own
    // executor with what work returned, or with what it threw.
    template <class Work>
    auto run(Work work) -> boost::asio::awaitable<std::invoke_result_t<Work&>>;

private:
    boost::asio::io_context m_context;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_busy;
    std::vector<std::thread> m_threads;
};

template <class Work>
auto WorkerPool::run(Work work) -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
    namespace asio = boost::asio;
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        co_await run([&work] {
            work();
            return true;
        });
    } else {
        // work lives in this frame, which waits for the result.
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                void(std::exception_ptr, Result)>(
            [this, &work](auto handler) {
                asio::post(m_context, [handler = std::move(handler), &work]() mutable {
                    std::exception_ptr error;
                    std::optional<Result> result;
                    try {
                        result.emplace(work());
                    } catch (...) {
                        error = std::current_exception();
                    }
                    const auto executor = asio::get_associated_executor(handler);
                    asio::post(executor, [handler = std::move(handler), error,
                                          result = std::move(result)]() mutable {
                        handler(error, result ? std::move(*result) : Result{});
                    });
                });
            },
            asio::use_awaitable);
    }
}

} // namespace vok::host
