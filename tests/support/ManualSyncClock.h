#pragma once

#include "Services/SyncService.h"

#include <QDateTime>
#include <QTimeZone>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <functional>
#include <vector>

// The sync engine's clock, pauses and timers, moved only by the test: a pause or timer fires when
// the test advances the clock past its time, in the order they fall due. Main thread.
class ManualSyncClock {
public:
    explicit ManualSyncClock(QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc()))
        : m_now(std::move(start))
    {
    }

    void install(SyncService& sync)
    {
        sync.now = [this] { return m_now; };
        sync.pause = [this](std::chrono::milliseconds duration) { return pause(duration); };
        sync.armTimer = [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            schedule(delay, std::move(fire), true);
        };
    }

    const QDateTime& now() const { return m_now; }
    // Sets the time without firing anything (the user set the clock).
    void set(QDateTime time) { m_now = std::move(time); }

    // How far ahead of now each waiting pause or timer falls due, soonest first.
    std::vector<std::chrono::milliseconds> waiting() const { return delays(false); }
    // The same of the armed timers alone.
    std::vector<std::chrono::milliseconds> timers() const { return delays(true); }

    // Moves the clock to the soonest waiting pause or timer (or timer alone), when it falls due
    // within `within` from now, and fires it; false when none does.
    bool fireNext(std::chrono::milliseconds within, bool timersOnly = false)
    {
        const QDateTime limit = m_now.addMSecs(within.count());
        auto next = m_waiting.end();
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            if ((it->timer || !timersOnly) && (next == m_waiting.end() || earlier(*it, *next))) {
                next = it;
            }
        }
        if (next == m_waiting.end() || next->due > limit) {
            return false;
        }
        Waiting entry = std::move(*next);
        m_waiting.erase(next);
        m_now = std::max(m_now, entry.due);
        entry.fire();
        return true;
    }

    // Moves the clock by `by`, firing what falls due on the way; `settle` runs after each firing
    // (to let the engine finish what it started). Returns how many fired.
    int advance(std::chrono::milliseconds by, const std::function<void()>& settle = {}, int most = 100000)
    {
        const QDateTime end = m_now.addMSecs(by.count());
        int fired = 0;
        while (fired < most && fireNext(std::chrono::milliseconds(m_now.msecsTo(end)))) {
            ++fired;
            if (settle) {
                settle();
            }
        }
        m_now = std::max(m_now, end);
        return fired;
    }

private:
    struct Waiting {
        QDateTime due;
        qint64 order = 0;
        std::function<void()> fire;
        bool timer = false;
    };

    std::vector<std::chrono::milliseconds> delays(bool timersOnly) const
    {
        std::vector<std::chrono::milliseconds> found;
        for (const Waiting& entry : sorted()) {
            if (entry.timer || !timersOnly) {
                found.emplace_back(m_now.msecsTo(entry.due));
            }
        }
        return found;
    }

    static bool earlier(const Waiting& a, const Waiting& b)
    {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    }

    std::vector<Waiting> sorted() const
    {
        std::vector<Waiting> entries = m_waiting;
        std::sort(entries.begin(), entries.end(), earlier);
        return entries;
    }

    void schedule(std::chrono::milliseconds delay, std::function<void()> fire, bool timer = false)
    {
        m_waiting.push_back({m_now.addMSecs(delay.count()), m_order++, std::move(fire), timer});
    }

    QCoro::Task<> pause(std::chrono::milliseconds duration)
    {
        struct Sleep {
            ManualSyncClock* clock;
            std::chrono::milliseconds duration;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle)
            {
                clock->schedule(duration, [handle] { handle.resume(); });
            }
            void await_resume() const noexcept {}
        };
        co_await Sleep{this, duration};
    }

    QDateTime m_now;
    qint64 m_order = 0;
    std::vector<Waiting> m_waiting;
};
