#pragma once

#include "Platform/MovieFileProbe.h"

// MovieFileProbe's reading, on libavformat and libavcodec.
namespace FFmpegMovieFileProbe {
std::optional<MovieFileProbe::Info> probe(const QString& path, QString* error);
std::optional<double> videoFrameRate(const QString& path);
QImage frameNear(const QString& path, double seconds);
} // namespace FFmpegMovieFileProbe
