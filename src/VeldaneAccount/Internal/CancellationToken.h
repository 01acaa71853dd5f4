#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>

// Cancellation in the account library is cooperative: the caller keeps a token and cancels it;
// the operation looks at it at its waiting points and then throws TaskCancelled. Nothing is torn
// down from outside, so an operation always ends through its own code.
//
// All library coroutines run on the main thread; a token may be cancelled from there only.
class TaskCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

class CancellationState : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return m_cancelled; }
    void cancel();

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

class CancellationToken {
public:
    CancellationToken()
        : m_state(std::make_shared<CancellationState>()) {}

    void cancel() const { m_state->cancel(); }
    bool isCancelled() const { return m_state->isCancelled(); }
    void throwIfCancelled() const;
    // Calls `onCancel` in `context`'s thread when the token is cancelled later; nothing once the
    // context is gone or the connection is dropped.
    QMetaObject::Connection onCancelled(const QObject* context, std::function<void()> onCancel) const;

    // Waits the seconds (none for 0, a negative number or NaN); throws TaskCancelled when the
    // token is cancelled before or during the wait.
    QCoro::Task<void> sleep(double seconds) const;

private:
    static QCoro::Task<void> sleepOn(std::shared_ptr<CancellationState> state, double seconds);

    std::shared_ptr<CancellationState> m_state;
};
