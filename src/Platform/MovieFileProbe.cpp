/*
 * Forwards each question to the media library. If the library cannot be loaded, the answer is none
 * or a null image, and only probe passes on the load error.
 */
#include "Platform/MovieFileProbe.h"

#include "Platform/MediaLibrary.h"

std::optional<MovieFileProbe::Info> MovieFileProbe::probe(const QString& path, QString* error)
{
    const MediaLibrary* media = MediaLibrary::load(error);
    return media ? media->probeMovie(path, error) : std::nullopt;
}

std::optional<double> MovieFileProbe::videoFrameRate(const QString& path)
{
    const MediaLibrary* media = MediaLibrary::load();
    return media ? media->videoFrameRate(path) : std::nullopt;
}

QImage MovieFileProbe::frameNear(const QString& path, double seconds)
{
    const MediaLibrary* media = MediaLibrary::load();
    return media ? media->movieFrameNear(path, seconds) : QImage();
}
