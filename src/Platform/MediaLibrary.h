#pragma once

#include "Platform/AudioConverter.h"
#include "Platform/MovieFileProbe.h"
#include "Platform/MovieWriter.h"

#include <memory>
#include <optional>

// What recording and the library window need of FFmpeg, as its library (libquillshot-media.so)
// hands it out. Callers use MovieWriter::standardFactory, AudioConverter::create and
// MovieFileProbe, which load it on first use.
struct MediaLibrary {
    std::unique_ptr<MovieWriter> (*createMovieWriter)(const QString& path,
                                                      const MovieWriterSettings& settings);
    std::unique_ptr<AudioConverter> (*createAudioConverter)(const AudioFormat& from, const AudioFormat& to);
    std::optional<MovieFileProbe::Info> (*probeMovie)(const QString& path, QString* error);
    std::optional<double> (*videoFrameRate)(const QString& path);
    QImage (*movieFrameNear)(const QString& path, double seconds);

    // Null with *error set when the library can't be loaded.
    static const MediaLibrary* load(QString* error = nullptr);
};

// The library's entry function: its one exported name.
#define QUILLSHOT_MEDIA_LIBRARY_ENTRY "quillshot_media_library"
