#pragma once

#include "Platform/ScreenStream.h"

#include <mutex>

// A ScreenStream for tests: starts and stops at once (or fails when told) and delivers the
// samples a test hands it, on the test's thread as if it were the capture thread.
class FakeScreenStream final : public ScreenStream {
public:
    // Makes the next start fail with this reason.
    std::optional<QString> startError;
    QSize size{320, 240};

    void startCapture(const Configuration& configuration,
                      std::function<void(const std::optional<QString>& error)> completion) override;
    void stopCapture(std::function<void()> completion) override;
    QSize outputSize() const override { return size; }

    bool isRunning() const;
    const Configuration& configuration() const { return m_configuration; }
    // Delivers a sample while running; returns whether it was delivered.
    bool deliver(const ScreenSample& sample);
    // Ends the stream as a lost display would.
    void failWith(const QString& reason);

private:
    mutable std::mutex m_mutex;
    bool m_running = false;
    Configuration m_configuration;
};
