#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// One running operation whose outcome many callers wait for. A QCoro task can be awaited only
// once; a SharedTask runs it once and hands every waiter the same value, or rethrows the same
// error to each of them.
//
// Waiters resume in the order they began to wait, one after the other, on the thread that
// finished the operation. Copies share the operation. Single-threaded, like the rest of the
// library's coroutines.
template <typename T> class SharedTask {
public:
    explicit SharedTask(QCoro::Task<T> task)
        : m_state(std::make_shared<State>())
    {
        drive(m_state, std::move(task));
    }

    bool isFinished() const { return m_state->finished; }

    // The operation's value, or its error rethrown; at once when it has already ended.
    QCoro::Task<T> result() const { return waitFor(m_state); }

private:
    struct State {
        bool finished = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    struct Finished {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->finished; }
        void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    // The task is started eagerly by its coroutine; this frame keeps it awaited and wakes the
    // waiters when it ends. Parameters, not captures: they live in the coroutine frame.
    static QCoro::Task<void> drive(std::shared_ptr<State> state, QCoro::Task<T> task)
    {
        try {
            state->value.emplace(co_await std::move(task));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->finished = true;
        const auto waiters = std::exchange(state->waiters, {});
        for (const auto waiter : waiters) {
            waiter.resume();
        }
    }

    static QCoro::Task<T> waitFor(std::shared_ptr<State> state)
    {
        // Named: GCC 12 destroys an awaiter built inside the co_await expression twice, which
        // would drop a reference to the state that was never taken.
        Finished finished{state};
        co_await finished;
        if (state->error) {
            std::rethrow_exception(state->error);
        }
        // A copy for each waiter. QCoro 0.8 moves from a non-const lvalue given to co_return, which
        // would leave the next waiter an emptied value.
        co_return T(*state->value);
    }

    std::shared_ptr<State> m_state;
};
