#pragma once

#include "Platform/AudioSampleBuffer.h"
#include "Platform/ScreenSample.h"

#include <QUrl>

#include <optional>

// Writes one recording's frames and audio into a movie through the encoder ladder. For now it
// holds the small helpers the writer uses on single samples.
class RecordingWriterCore {
public:
    static std::optional<ScreenFrameStatus> frameStatus(const ScreenSample& sample);
    // Peak magnitude in 0...1 of 32-bit float audio, every sample of every channel counted;
    // none for other sample formats.
    static std::optional<float> peakLevel(const AudioSampleBuffer& buffer);
    // frames of 48 kHz stereo float silence presented at the given time.
    static std::optional<AudioSampleBuffer> makeSilentAudioBuffer(qint64 frames, MediaTime at);
    // The last complete picture again, shown from a new time.
    static std::optional<ScreenSample> makeDuplicateFrame(const QImage& pixels, MediaTime pts);
    // The file with the container's extension in place of its last one.
    static QUrl url(const QUrl& url, const QString& container);
    static std::optional<AudioFormat>
    audioSourceFormatHint(bool micMixEnabled, const std::optional<AudioFormat>& capturedSystemFormat);
};
