/*
 * The factory loads the media library on every call, and returns a null writer when the library is
 * unavailable.
 */
#include "Platform/MovieWriter.h"

#include "Platform/MediaLibrary.h"

MovieWriter::Factory MovieWriter::standardFactory()
{
    return [](const QString& path, const MovieWriterSettings& settings) -> std::unique_ptr<MovieWriter> {
        const MediaLibrary* media = MediaLibrary::load();
        return media ? media->createMovieWriter(path, settings) : nullptr;
    };
}
