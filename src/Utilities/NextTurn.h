#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>

// co_await NextTurn{} resumes the coroutine on a later turn of the main thread, after every event
// already posted there (queued signal deliveries among them).
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};
