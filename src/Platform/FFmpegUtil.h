#pragma once

#include "Platform/AudioFormat.h"
#include "Platform/WriterError.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

// Small translations between FFmpeg and our own types, for the platform code that uses FFmpeg.
namespace FFmpegUtil {

QString errorText(int averror);
AVSampleFormat sampleFormat(const AudioFormat& format);
// An FFmpeg failure as a writer error; an errno-based code also carries the operating-system
// error as its underlying cause.
WriterError writerError(const QString& domain, int averror, const QString& context);

} // namespace FFmpegUtil
