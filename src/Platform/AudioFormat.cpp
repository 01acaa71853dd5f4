/*
 * Derives the sample size and a readable one-line description from an audio format.
 */
#include "Platform/AudioFormat.h"

int AudioFormat::bytesPerSample() const {
    // int16 takes 2 bytes, and float32 and int32 both take 4.
    return sampleFormat == SampleFormat::int16 ? 2 : 4;
}

QString AudioFormat::description() const {
    QString sample;
    switch (sampleFormat) {
    case SampleFormat::float32:
        sample = QStringLiteral("float32");
        break;
    case SampleFormat::int16:
        sample = QStringLiteral("int16");
        break;
    case SampleFormat::int32:
        sample = QStringLiteral("int32");
        break;
    }
    // canonical() reads "48000 Hz, 2 ch, float32, interleaved".
    return QStringLiteral("%1 Hz, %2 ch, %3, %4")
        .arg(sampleRate)
        .arg(channels)
        .arg(sample, interleaved ? QStringLiteral("interleaved") : QStringLiteral("planar"));
}
