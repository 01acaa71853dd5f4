#include "VeldaneAccount/Internal/KeyringWork.h"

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
