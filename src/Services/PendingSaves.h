#pragma once

#include <QDeadlineTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// What a quit must not lose: captures whose picture is only in memory while their save waits on
// something (the name prompt above all), and the file writes under way. A quit lets them be written
// before the process ends; when the display goes away, they are written without the event loop.
// Main thread only, but for startWrite's work and writesUnderWay.
class PendingSaves {
public:
    // Held from before the wait until the file is written or its save has failed.
    class Hold {
    public:
        Hold();
        // rescue: writes the picture at once, without the event loop; for when the display is gone
        // while the hold waits (rescueAll).
        explicit Hold(std::function<void()> rescue);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // The save has begun on its own road: no rescue is needed any more.
        void beginSave() { m_rescue = nullptr; }

    private:
        friend class PendingSaves;
        std::function<void()> m_rescue;
    };

    // Work of a quit that runs on threads and ends on the main thread: `settle` runs there exactly
    // once after `finished` reads true, from the wait that started the work or, when the display
    // goes while any wait of the quit runs, from settleAll, which waits for it no longer than its
    // own deadline.
    class Job {
    public:
        Job(std::shared_ptr<const std::atomic<bool>> finished, std::function<void()> settle,
            QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
        ~Job();
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;
        // Runs `settle` unless it has run. Main thread.
        void settle();

    private:
        friend class PendingSaves;
        std::shared_ptr<const std::atomic<bool>> m_finished;
        std::function<void()> m_settle;
        QDeadlineTimer m_deadline;
    };

    static int count();
    // After the event loop has ended: runs events until no save is held any more, for at most the
    // bound. False when one was still held then.
    static bool finishAtQuit(std::chrono::milliseconds bound);

    // The display has gone while saves waited (the event loop will never run again): every held
    // picture is written through its rescue, then every job under way is waited for, in short sleeps,
    // until the deadline (or its own, when sooner), and settled.
    static void rescueAll();
    static void settleAll(QDeadlineTimer deadline);

    // Runs a file write on a thread of its own, so that a disk that stops answering holds only that
    // thread. The write handles its own failures; what it shares with the caller it must own a
    // share of, as it may outlive every wait for it. Reads true once it has returned. When no
    // thread can be made, the write runs on the calling thread before this returns: it must then
    // keep its bounds between its own steps, as nothing can leave it.
    using Finished = std::shared_ptr<const std::atomic<bool>>;
    static Finished startWrite(std::function<void()> write);
    // Work that there was no need to begin.
    static Finished nothingToDo();
    // Waits until `done` says so or the deadline passes; returns what `done` says then. On the main
    // thread the wait runs events other than the user's, so the rest of the quit (the recording's
    // finish above all) goes on meanwhile; once the display is gone, or inside a write that got no
    // thread, no event may run, and it only sleeps, as it does on other threads.
    static bool waitUntil(const std::function<bool()>& done, QDeadlineTimer deadline);
    // A write given up on may still be running: the process must then end without its exit
    // handlers, which would pull the writer's objects from under it. Any thread.
    static bool writesUnderWay();

private:
    static std::atomic<int> s_writes;
};
