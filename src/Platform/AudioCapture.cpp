/*
 * Picks the sound-server source that a microphone capture opens, and builds the capture object,
 * which here is always the PulseAudio client.
 */
#include "Platform/AudioCapture.h"

#include "Platform/PulseAudioCapture.h"

std::optional<QString> AudioCapture::chooseMicrophone(const QList<Source>& sources,
                                                      const QString& defaultSource,
                                                      const std::optional<QString>& preferredID)
{
    // Yields the id only when the listed sources contain it as a non-monitor; an id missing from
    // the list gives none.
    auto input = [&](const QString& id) -> std::optional<QString> {
        for (const Source& source : sources) {
            if (source.id == id && !source.isMonitor) {
                return id;
            }
        }
        return std::nullopt;
    };
    // An empty preferred id counts as no preference. With preferred "usb" missing and default
    // "builtin" present, the result is "builtin".
    if (preferredID && !preferredID->isEmpty()) {
        if (std::optional<QString> preferred = input(*preferredID)) {
            return preferred;
        }
    }
    return input(defaultSource);
}

std::unique_ptr<AudioCapture> AudioCapture::create()
{
    return std::make_unique<PulseAudioCapture>();
}
