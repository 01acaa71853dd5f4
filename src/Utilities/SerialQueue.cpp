/*
 * Runs queued closures one at a time on its own thread, in arrival order. dispatch appends under
 * the mutex and wakes the worker, and run pops and executes each task with the mutex released. The
 * destructor raises the stop flag, so the worker drains the queue before it exits.
 */
#include "Utilities/SerialQueue.h"

#include <pthread.h>

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
    , m_thread([this] { run(); })
{
    // The kernel keeps 15 characters: the part after the application's name says the most.
    const QString task = m_label.section(QLatin1Char('.'), 1);
    // For example, "app.recording.writer" becomes "recording.writer" and then "recording.write"; a
    // label without a dot is used whole.
    pthread_setname_np(m_thread.native_handle(),
                       (task.isEmpty() ? m_label : task).left(15).toUtf8().constData());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialQueue::dispatch(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void SerialQueue::sync()
{
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    dispatch([&] {
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    // Called from the queue's own thread, this would wait forever on a task queued behind the
    // current one.
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void SerialQueue::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        // The queue can be empty here only once stopping is set, so every task dispatched before
        // destruction still runs.
        if (m_tasks.empty()) {
            return;
        }
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        // The task's captures (a sample, a strong reference) go before the next one starts.
        task = nullptr;
        lock.lock();
    }
}
