#pragma once

#include "VeldaneAccount/ErrorFirehoseClient.h"

#include <QDateTime>
#include <QList>
#include <QTimeZone>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <random>

// The world of an error-report client under test. The clock stands still until a test or a
// sleep moves it. Every sleep is recorded, moves the clock by its length and ends at the next
// turn of the event loop, except the flush loop's one-minute sleeps, which wait for
// releaseFlushSleeps(). Random numbers come from a seeded generator, so a second generator with
// the same seed tells what the client drew.
class ErrorReportWorld {
public:
    static constexpr std::mt19937::result_type seed = 20260301;

    QDateTime now{QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc()};
    QList<std::chrono::milliseconds> sleeps;
    std::mt19937 generator{seed};
    // Called as each retry sleep begins.
    std::function<void()> onRetrySleep;

    ErrorFirehoseClient::Environment environment()
    {
        return {
            .now = [this] { return now; },
            .sleep = [this](std::chrono::milliseconds duration) { return sleep(this, duration); },
            .uniform = [this](double low, double high) { return uniform(generator, low, high); },
        };
    }

    std::shared_ptr<ErrorFirehoseClient> makeClient() { return ErrorFirehoseClient::create(environment()); }

    // The delays the client drew for its retries (flush sleeps left out).
    QList<std::chrono::milliseconds> retrySleeps() const
    {
        QList<std::chrono::milliseconds> retries;
        for (const auto duration : sleeps) {
            if (duration != ErrorFirehoseClient::flushInterval) {
                retries.append(duration);
            }
        }
        return retries;
    }

    // Ends the flush sleeps waiting now; the clock moves on by one interval.
    void releaseFlushSleeps()
    {
        const auto held = std::exchange(m_held, {});
        if (!held.isEmpty()) {
            now = now.addMSecs(std::chrono::milliseconds(ErrorFirehoseClient::flushInterval).count());
        }
        for (const auto& timer : held) {
            timer->start(0);
        }
    }
    qsizetype heldFlushSleeps() const { return m_held.size(); }

    static double uniform(std::mt19937& generator, double low, double high)
    {
        return std::uniform_real_distribution<double>(low, high)(generator);
    }

private:
    static QCoro::Task<> sleep(ErrorReportWorld* world, std::chrono::milliseconds duration)
    {
        world->sleeps.append(duration);
        if (duration == ErrorFirehoseClient::flushInterval) {
            // Started, so the await suspends; released by starting it again with no delay.
            auto timer = std::make_shared<QTimer>();
            timer->setSingleShot(true);
            timer->start(std::chrono::hours(1));
            world->m_held.append(timer);
            co_await *timer;
            co_return;
        }
        if (world->onRetrySleep) {
            world->onRetrySleep();
        }
        world->now = world->now.addMSecs(duration.count());
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }

    QList<std::shared_ptr<QTimer>> m_held;
};
