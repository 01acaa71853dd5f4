#pragma once

#include "Platform/PermissionProbe.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

// Answers as a test sets it, and counts the questions.
class FakePermissionProbe final : public PermissionProbe {
public:
    // A probe whose screen access is already there, so no relaunch is pending.
    static std::shared_ptr<FakePermissionProbe> withScreenAccess()
    {
        auto probe = std::make_shared<FakePermissionProbe>();
        probe->screenCapture = true;
        return probe;
    }

    bool screenCapturePreflight() override
    {
        ++preflights;
        return screenCapture;
    }
    bool requestScreenCapture() override
    {
        ++requests;
        if (grantOnRequest) {
            screenCapture = true;
        }
        return screenCapture;
    }
    bool isWaylandSession() override { return wayland; }
    MicrophoneAccess microphoneAccess() override
    {
        const MicrophoneAccess seen = microphone;
        if (afterMicrophoneQuestion) {
            std::exchange(afterMicrophoneQuestion, nullptr)();
        }
        return seen;
    }
    bool microphoneAccessKnown() override { return microphoneKnown; }
    void setMicrophoneAccessObserver(std::function<void()> changed) override
    {
        std::lock_guard lock(m_observerLock);
        m_observer = std::move(changed);
    }

    // Changes the answer as the sound server would, and tells the observer (on the caller's thread).
    void changeMicrophone(MicrophoneAccess access)
    {
        microphone = access;
        microphoneKnown = true;
        std::lock_guard lock(m_observerLock);
        if (m_observer) {
            m_observer();
        }
    }
    bool hasMicrophoneObserver()
    {
        std::lock_guard lock(m_observerLock);
        return bool(m_observer);
    }

    bool screenCapture = false;
    bool grantOnRequest = false;
    bool wayland = false;
    std::atomic<MicrophoneAccess> microphone = MicrophoneAccess::undetermined;
    // False: the sound server has not answered yet, as right after launch.
    std::atomic<bool> microphoneKnown = true;
    int preflights = 0;
    int requests = 0;
    // Runs once, just after the next look at the microphone: news that lands at that moment.
    std::function<void()> afterMicrophoneQuestion;

private:
    std::mutex m_observerLock;
    std::function<void()> m_observer;
};
