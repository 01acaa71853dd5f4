#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QThread>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>

// Coroutine work that belongs to the main thread, awaited from any thread. On the main thread it
// simply runs. From another thread it is started on the main thread, and its result or exception
// comes back to the awaiting coroutine on the awaiting thread, which needs a running event loop
// (a pool thread inside a nested event loop will do). The awaiting thread is free while it waits.
namespace MainThreadTask {

inline bool isMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

namespace detail {

// Parameters rather than captures: a coroutine lambda's captures die with the lambda object.
template <typename T>
QCoro::Task<> fulfil(std::shared_ptr<QPromise<T>> promise, std::function<QCoro::Task<T>()> work)
{
    try {
        auto task = work();
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            promise->addResult(co_await std::move(task));
        }
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

} // namespace detail

template <typename T> QCoro::Task<T> run(std::function<QCoro::Task<T>()> work)
{
    if (isMainThread()) {
        auto task = work();
        co_return co_await std::move(task);
    }
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [promise, work] { detail::fulfil<T>(promise, work); },
        Qt::QueuedConnection);
    co_return co_await future;
}

} // namespace MainThreadTask
