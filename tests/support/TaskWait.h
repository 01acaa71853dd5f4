#pragma once

// Runs a QCoro task to completion in a nested event loop and hands back its value, rethrowing
// what the task threw. QCoro's own waitFor never returns when the task throws.
#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <stdexcept>

namespace TaskWait {

template <typename T> T run(QCoro::Task<T> task, int timeoutMs = 60000)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                value = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if (!done) {
        throw std::runtime_error("task did not finish in time");
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*value);
    }
}

} // namespace TaskWait
