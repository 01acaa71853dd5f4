/*
 * Exposes the FFmpeg movie writer, audio converter and movie file probe as one table of function
 * pointers, returned by a C-linkage symbol with default visibility so its name stays unmangled and
 * exported.
 */
#include "Platform/FFmpegMovieFileProbe.h"
#include "Platform/FFmpegMovieWriter.h"
#include "Platform/MediaLibrary.h"
#include "Platform/SwrAudioConverter.h"

namespace {

std::unique_ptr<MovieWriter> createMovieWriter(const QString& path, const MovieWriterSettings& settings)
{
    return std::make_unique<FFmpegMovieWriter>(path, settings);
}

std::unique_ptr<AudioConverter> createAudioConverter(const AudioFormat& from, const AudioFormat& to)
{
    return SwrAudioConverter::make(from, to);
}

} // namespace

extern "C" __attribute__((visibility("default"))) const void* quillshot_media_library()
{
    // Built on the first call; every call returns the same address.
    static const MediaLibrary library{&createMovieWriter, &createAudioConverter, &FFmpegMovieFileProbe::probe,
                                      &FFmpegMovieFileProbe::videoFrameRate,
                                      &FFmpegMovieFileProbe::frameNear};
    return &library;
}
