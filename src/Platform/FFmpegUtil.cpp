/*
 * Turns FFmpeg return codes and sample layouts into the app's own text, audio format and
 * writer-error types. writerError builds on errorText, so every message has the caller's context
 * followed by FFmpeg's wording.
 */
#include "Platform/FFmpegUtil.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstring>

namespace FFmpegUtil {

QString errorText(int averror) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    // av_strerror reports failure for a code it has no text for; the number then stands in, e.g.
    // "error -5".
    if (av_strerror(averror, buffer, sizeof buffer) < 0) {
        return QStringLiteral("error %1").arg(averror);
    }
    return QString::fromUtf8(buffer);
}

AVSampleFormat sampleFormat(const AudioFormat& format) {
    switch (format.sampleFormat) {
    case AudioFormat::SampleFormat::float32:
        // Interleaved formats map to FFmpeg's packed variant and planar ones to its P variant;
        // e.g. non-interleaved int16 gives AV_SAMPLE_FMT_S16P.
        return format.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    case AudioFormat::SampleFormat::int16:
        return format.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
    case AudioFormat::SampleFormat::int32:
        return format.interleaved ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S32P;
    }
    // Reached only for a value outside the three handled cases; NONE marks a format FFmpeg is not
    // given.
    return AV_SAMPLE_FMT_NONE;
}

WriterError writerError(const QString& domain, int averror, const QString& context) {
    WriterError error =
        WriterError::make(domain, averror, context + QStringLiteral(": ") + errorText(averror));
    // FFmpeg passes errno values through as their negation; its own codes are four-letter tags
    // far below that range.
    if (averror < 0 && averror > -4096) {
        // E.g. averror -2 gives an underlying POSIX error numbered 2, carrying the system's text
        // for that number.
        const int number = -averror;
        error = error.withUnderlying(WriterError::make(WriterError::posixDomain, number,
                                                       QString::fromLocal8Bit(std::strerror(number))));
    }
    return error;
}

} // namespace FFmpegUtil
