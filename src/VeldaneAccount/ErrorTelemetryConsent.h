#pragma once

#include "VeldaneAccount/GeoProbeClient.h"

#include <QString>

// Whether anonymous error reports may be collected, from the user's choice in the user defaults;
// without a choice, yes unless the region probe found this device in the EU. Every answer is read
// from the user defaults anew, so a choice or a probe answer counts from the next call on.
class ErrorTelemetryConsent {
public:
    struct Keys {
        static QString enabled() { return QStringLiteral("veldane.error_telemetry_enabled"); }
        static QString optOutShown() { return QStringLiteral("veldane.error_telemetry_opt_out_shown"); }
        static QString euOptInShown() { return QStringLiteral("veldane.error_telemetry_eu_optin_shown"); }
        static QString resolvedIsEU() { return GeoProbeClient::userDefaultsKey(); }
    };

    ErrorTelemetryConsent() = delete;

    static bool isEnabled();
    static void setEnabled(bool enabled);

    static bool shouldShowOptOutNote();
    static void markOptOutNoteShown();

    static bool shouldShowEUOptIn();
    static void markEUOptInShown();
};
