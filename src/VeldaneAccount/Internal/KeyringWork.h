#pragma once

#include "Platform/KeyringPrompt.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

class DPoPSigner;
class SecretStore;

// The account library's keyring calls, off the main thread: each waits on D-Bus, a stuck daemon
// for as long as the bus's timeout, and a prompt for as long as the user takes. They run one at a
// time on a thread of their own, in the order they were handed over, so a delete that follows a
// write also lands after it. The caller resumes with the work's result, or its exception.
namespace KeyringWork {

// The one thread of the library's keyring calls.
QThreadPool* pool();

// At quit, before the stores the work uses go: waits up to `patience` for the keyring work to end
// by itself, then closes the store, so that nothing waits on the keyring any more on any thread: a
// call waiting on the bus returns at once, and the work still queued runs through without reaching
// the keyring (a sign-out then leaves its mark, a session stays unstored); and waits for what is
// left, which no longer waits on anything. True when the work ended within its patience. Waits on
// the calling thread, main thread included: it is the quit's one wait for the keyring, with a
// bound.
bool finish(std::chrono::milliseconds patience, SecretStore& store);

template <typename R> struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
};
template <> struct Outcome<void> {
    std::exception_ptr error;
};

// Runs the work on the keyring thread; a prompt given lets the work's calls show the keyring's
// one prompt for the user's action it belongs to.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> run(Work work, std::shared_ptr<KeyringPrompt> prompt = nullptr)
{
    using Result = std::invoke_result_t<Work&>;
    QFuture<Outcome<Result>> running =
        QtConcurrent::run(pool(), [work = std::move(work), prompt = std::move(prompt)]() mutable {
            const KeyringPrompt::Scope scope(prompt);
            Outcome<Result> outcome;
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                } else {
                    outcome.value.emplace(work());
                }
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        });
    Outcome<Result> outcome = co_await running;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<Result>) {
        co_return std::move(*outcome.value);
    }
}

// Finds or makes the signer's key on the keyring thread, unless it is at hand already and this is
// no user's action. A key that cannot be had leaves requests to go without a proof, as without a
// signer: nothing is thrown.
QCoro::Task<> prepareSigner(std::shared_ptr<const DPoPSigner> signer, bool userAction = false,
                            std::shared_ptr<KeyringPrompt> prompt = nullptr);

} // namespace KeyringWork
