#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One worker thread that runs tasks one at a time, in the order they were queued. Work that
// must never run concurrently with itself (a movie writer and its audio mix, a microphone's
// buffers) lives on one queue instead of behind locks. Tasks must not throw.
class SerialQueue {
public:
    // The label ("quillshot.recording.writer") names the thread, without the application's name
    // and cut to the 15 characters the kernel keeps.
    explicit SerialQueue(QString label);
    // Runs what is already queued, then ends the thread. Not from the queue's own thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }

    // Any thread; returns at once.
    void dispatch(std::function<void()> task);
    // Returns once every task queued before the call has run. Not from the queue's own thread.
    void sync();
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};
