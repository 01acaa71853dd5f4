/*
 * Reads and writes the error-report consent and two notice flags in the standard settings store.
 * When no choice is stored, it falls back on the cached region answer.
 */
#include "VeldaneAccount/ErrorTelemetryConsent.h"

#include "Platform/SettingsStore.h"
#include "VeldaneAccount/GeoProbeClient.h"

namespace {

bool flagIsSet(const QString& key)
{
    return SettingsStore::standard().coercedBool(key);
}

} // namespace

bool ErrorTelemetryConsent::isEnabled()
{
    const SettingsStore& defaults = SettingsStore::standard();
    if (defaults.contains(Keys::enabled())) {
        return defaults.coercedBool(Keys::enabled());
    }
    // With no stored choice, only a cached true (EU) turns consent off. Both false and no probe
    // answer yet (nullopt) leave it on.
    return GeoProbeClient::cachedIsEU() != true;
}

void ErrorTelemetryConsent::setEnabled(bool enabled)
{
    SettingsStore::standard().setValue(Keys::enabled(), enabled);
}

bool ErrorTelemetryConsent::shouldShowOptOutNote()
{
    return !flagIsSet(Keys::optOutShown());
}

void ErrorTelemetryConsent::markOptOutNoteShown()
{
    SettingsStore::standard().setValue(Keys::optOutShown(), true);
}

bool ErrorTelemetryConsent::shouldShowEUOptIn()
{
    // The opt-in is offered only after the probe said EU, only while no choice is stored, and only
    // until it is marked shown.
    return GeoProbeClient::cachedIsEU() == true && !SettingsStore::standard().contains(Keys::enabled()) &&
           !flagIsSet(Keys::euOptInShown());
}

void ErrorTelemetryConsent::markEUOptInShown()
{
    SettingsStore::standard().setValue(Keys::euOptInShown(), true);
}
