#pragma once

#include "Platform/PermissionProbe.h"

// Answers as a test sets it, and counts the questions.
class FakePermissionProbe final : public PermissionProbe {
public:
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
