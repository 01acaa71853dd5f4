#include "VeldaneAccount/Internal/KeyringWork.h"

#include "Platform/SecretStore.h"
#include "VeldaneAccount/DPoPSigner.h"

QThreadPool* KeyringWork::pool()
{
    // Never destroyed: a call stuck on the bus at exit must not hold the process's end.
    static QThreadPool* const keyring = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(1);
        return threads;
    }();
    return keyring;
}

bool KeyringWork::finish(std::chrono::milliseconds patience, SecretStore& store)
{
    QThreadPool* const threads = pool();
    const bool ended = threads->waitForDone(static_cast<int>(patience.count()));
    // From here on nothing waits on the keyring, on any thread: a read for a request's headers
    // still in flight returns too.
    store.close();
    if (!ended) {
        // What is left is file and memory work.
        constexpr std::chrono::milliseconds rest{5000};
        threads->waitForDone(static_cast<int>(rest.count()));
    }
    return ended;
}

QCoro::Task<> KeyringWork::prepareSigner(std::shared_ptr<const DPoPSigner> signer, bool userAction,
                                         std::shared_ptr<KeyringPrompt> prompt)
{
    if (!signer || (!userAction && signer->isPrepared())) {
        co_return;
    }
    auto preparing = run(
        [signer, userAction] {
            try {
                signer->prepare(userAction);
            } catch (...) {
                // Requests then go without a proof, as without a signer.
            }
        },
        std::move(prompt));
    co_await std::move(preparing);
}
