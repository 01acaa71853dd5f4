#pragma once

#include "Platform/AudioCapture.h"

#include <atomic>
#include <memory>
#include <mutex>

// An AudioCapture for tests over a pretend sound server: sources come and go when told, and
// buffers arrive when a test delivers them (on the test's thread, as the capture thread).
class FakeAudioCapture final : public AudioCapture {
public:
    // What the pretend server has; shared by every capture made over it.
    struct Server {
        QList<Source> sources;
        QString defaultSource;
        QString defaultSinkMonitor;
        // Makes start fail as a refused connection would.
        bool refuses = false;
        int capturesStarted = 0;
        // Started and neither stopped nor destroyed yet; a test may ask after its captures are gone.
        std::atomic<int> capturesRunning = 0;
    };

    explicit FakeAudioCapture(std::shared_ptr<Server> server);
    // A capture that goes stops, as a real one does.
    ~FakeAudioCapture() override;

    bool start(Kind kind, const std::optional<QString>& preferredID, QString* error) override;
    void stop() override;
    std::optional<QString> currentDevice() const override;

    bool isRunning() const;
    // Calls onBuffer as the capture thread would, while running.
    void deliver(const AudioSampleBuffer& buffer);
    // Takes the source off the server; the capture reading it loses it.
    void removeSource(const QString& id);

private:
    std::shared_ptr<Server> m_server;
    mutable std::mutex m_mutex;
    bool m_running = false;
    std::optional<QString> m_device;
};
