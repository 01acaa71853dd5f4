/*
 * Test double for a screen stream: start and stop finish at once and call their completions on the
 * caller's thread, samples reach onSample only while running, and failWith ends a running stream
 * through onStoppedWithError.
 */
#include "Platform/FakeScreenStream.h"

void FakeScreenStream::startCapture(const Configuration& configuration,
                                    std::function<void(const std::optional<QString>& error)> completion)
{
    {
        std::lock_guard lock(m_mutex);
        m_configuration = configuration;
        // A set startError leaves the stream stopped and is handed to completion; nothing clears
        // it, so later starts fail too.
        m_running = !startError;
    }
    if (completion) {
        completion(startError);
    }
}

void FakeScreenStream::stopCapture(std::function<void()> completion)
{
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
    }
    if (completion) {
        completion();
    }
}

bool FakeScreenStream::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

bool FakeScreenStream::deliver(const ScreenSample& sample)
{
    if (!isRunning() || !onSample) {
        return false;
    }
    onSample(sample);
    return true;
}

void FakeScreenStream::failWith(const QString& reason)
{
    {
        std::lock_guard lock(m_mutex);
        // Only a running stream fails, so a second failWith, or one after a stop, calls nothing.
        if (!m_running) {
            return;
        }
        m_running = false;
    }
    // Called after the lock is released, so the callback may call isRunning without deadlocking.
    if (onStoppedWithError) {
        onStoppedWithError(reason);
    }
}
