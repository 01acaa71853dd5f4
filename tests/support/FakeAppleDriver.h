#pragma once

#include "VeldaneAccount/SignInWithAppleDriver.h"

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <functional>

// Stands in for the Apple ID sheet: hands back what the test scripted, after a turn of the event
// loop as a sheet would. A scripted outcome that throws is the sheet failing.
class FakeAppleDriver final : public SignInWithAppleDriver {
public:
    using Outcome = std::function<AppleAuthorization()>;

    FakeAppleDriver(VeldaneConfig config, Outcome outcome)
        : SignInWithAppleDriver(std::move(config))
        , m_outcome(std::move(outcome))
    {
    }

    bool isAvailable() const override { return true; }
    QCoro::Task<AppleAuthorization> authorize(QWidget*) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return m_outcome();
    }

private:
    Outcome m_outcome;
};
