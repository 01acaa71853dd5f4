#pragma once

#include "Platform/PermissionProbe.h"

#include <memory>

// Answers as a test sets it, and counts the questions.
class FakePermissionProbe final : public PermissionProbe {
public:
    // A probe whose screen access is already there, so no relaunch is pending.
    static std::shared_ptr<FakePermissionProbe> withScreenAccess() {
        auto probe = std::make_shared<FakePermissionProbe>();
        probe->screenCapture = true;
        return probe;
    }

    bool screenCapturePreflight() override {
        ++preflights;
        return screenCapture;
    }
    bool requestScreenCapture() override {
        ++requests;
        if (grantOnRequest) {
            screenCapture = true;
        }
        return screenCapture;
    }
    bool isWaylandSession() override { return wayland; }
    MicrophoneAccess microphoneAccess() override { return microphone; }

    bool screenCapture = false;
    bool grantOnRequest = false;
    bool wayland = false;
    MicrophoneAccess microphone = MicrophoneAccess::undetermined;
    int preflights = 0;
    int requests = 0;
};
