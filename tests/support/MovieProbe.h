/*
 * Runs ffprobe on a file and fills a plain struct from its JSON output: the container's format
 * name and duration, and for each stream either the video or the audio fields, chosen by its
 * codec_type. Fields keep their defaults (empty or zero) when ffprobe fails, times out or reports
 * no such stream. With several streams of one type, the last one listed wins.
 */
#pragma once

// What ffprobe says about a movie file.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

struct MovieProbe {
    QString formatName;
    double duration = 0;
    QString videoCodec;
    QString videoTag;
    int width = 0;
    int height = 0;
    double videoDuration = 0;
    // Only when asked to count them (it decodes the whole stream).
    int decodedFrames = 0;
    QString audioCodec;
    int audioSampleRate = 0;
    int audioChannels = 0;
    double audioDuration = 0;

    static MovieProbe of(const QString& path, bool countFrames = false)
    {
        // Only errors are logged, and they go to standard error, which is never read; the JSON
        // arrives on standard output.
        QStringList arguments{QStringLiteral("-v"), QStringLiteral("error")};
        if (countFrames) {
            // With -count_frames, ffprobe decodes every frame to fill nb_read_frames; without it
            // that entry is absent and decodedFrames stays 0.
            arguments << QStringLiteral("-count_frames");
        }
        // show_entries limits the output to these keys, and "-of json" selects the JSON writer
        // that is parsed below.
        arguments << QStringLiteral("-show_entries")
                  << QStringLiteral(
                         "format=format_name,duration:stream=codec_type,codec_name,codec_tag_string,"
                         "width,height,sample_rate,channels,duration,nb_read_frames")
                  << QStringLiteral("-of") << QStringLiteral("json") << path;
        QProcess process;
        process.start(QStringLiteral("ffprobe"), arguments);
        // Waits up to a minute. A timeout or a failed start leaves standard output empty or
        // partial, so fromJson yields an empty object and every field keeps its default.
        process.waitForFinished(60000);
        const QJsonObject root = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        MovieProbe result;
        result.formatName = root[QStringLiteral("format")][QStringLiteral("format_name")].toString();
        result.duration = root[QStringLiteral("format")][QStringLiteral("duration")].toString().toDouble();
        for (const QJsonValue& value : root[QStringLiteral("streams")].toArray()) {
            const QJsonObject stream = value.toObject();
            const double duration = stream[QStringLiteral("duration")].toString().toDouble();
            if (stream[QStringLiteral("codec_type")] == QStringLiteral("video")) {
                result.videoCodec = stream[QStringLiteral("codec_name")].toString();
                result.videoTag = stream[QStringLiteral("codec_tag_string")].toString();
                // Width and height arrive as JSON numbers, unlike sample_rate and nb_read_frames,
                // which are strings and go through toString() first.
                result.width = stream[QStringLiteral("width")].toInt();
                result.height = stream[QStringLiteral("height")].toInt();
                result.videoDuration = duration;
                result.decodedFrames = stream[QStringLiteral("nb_read_frames")].toString().toInt();
            } else if (stream[QStringLiteral("codec_type")] == QStringLiteral("audio")) {
                result.audioCodec = stream[QStringLiteral("codec_name")].toString();
                result.audioSampleRate = stream[QStringLiteral("sample_rate")].toString().toInt();
                result.audioChannels = stream[QStringLiteral("channels")].toInt();
                result.audioDuration = duration;
            }
        }
        return result;
    }
};
