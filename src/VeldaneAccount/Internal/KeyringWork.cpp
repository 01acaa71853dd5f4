#include "VeldaneAccount/Internal/KeyringWork.h"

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
