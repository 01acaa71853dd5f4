#include "Services/RecordingWriterCore.h"

#include "Services/RecordingAudioGraph.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

std::optional<ScreenFrameStatus> RecordingWriterCore::frameStatus(const ScreenSample& sample) {
    return sample.status;
}

std::optional<float> RecordingWriterCore::peakLevel(const AudioSampleBuffer& buffer) {
    if (buffer.format.sampleFormat != AudioFormat::SampleFormat::float32 || !buffer.isUsable()) {
        return std::nullopt;
    }
    // Interleaved or planar, every float counts.
    const auto* samples = reinterpret_cast<const float*>(buffer.data.constData());
    const qsizetype count = buffer.data.size() / qsizetype(sizeof(float));
    float peak = 0.0f;
    for (qsizetype i = 0; i < count; ++i) {
        peak = std::max(peak, std::fabs(samples[i]));
    }
    return std::min(peak, 1.0f);
}

std::optional<AudioSampleBuffer> RecordingWriterCore::makeSilentAudioBuffer(qint64 frames, MediaTime at) {
    if (frames <= 0) {
        return std::nullopt;
    }
    return AudioSampleBuffer::silence(frames, AudioFormat::canonical(), at);
}

std::optional<ScreenSample> RecordingWriterCore::makeDuplicateFrame(const QImage& pixels, MediaTime pts) {
    if (pixels.isNull()) {
        return std::nullopt;
    }
    // QImage is shared on copy: a duplicate costs no pixel copy.
    return ScreenSample{pixels, pts, ScreenFrameStatus::complete};
}

QUrl RecordingWriterCore::url(const QUrl& url, const QString& container) {
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (info.suffix() == container) {
        return url;
    }
    const QString withoutExtension =
        info.suffix().isEmpty() ? path : path.left(path.size() - info.suffix().size() - 1);
    return QUrl::fromLocalFile(withoutExtension + QLatin1Char('.') + container);
}

std::optional<AudioFormat>
RecordingWriterCore::audioSourceFormatHint(bool micMixEnabled,
                                           const std::optional<AudioFormat>& capturedSystemFormat) {
    if (micMixEnabled) {
        return RecordingAudioGraph::canonicalOutputFormatDescription();
    }
    return capturedSystemFormat;
}
