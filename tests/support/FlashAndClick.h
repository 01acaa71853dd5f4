#pragma once

// Where a movie shows its white flashes and sounds its clicks, read by ffmpeg in one pass over the
// movie: the picture's mean brightness per frame and where the silence of the sound ends.
#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <vector>

namespace FlashAndClick {

struct Marks {
    // Seconds from the start of the movie at which the picture turns white.
    std::vector<double> flashes;
    // Seconds from the start of the movie at which the sound clicks (to the millisecond).
    std::vector<double> clicks;
    // ffmpeg ran and finished.
    bool read = false;
};

inline Marks of(const QString& movie)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"),
                                            QStringLiteral("-threads"),
                                            QStringLiteral("1"),
                                            QStringLiteral("-i"),
                                            movie,
                                            QStringLiteral("-map"),
                                            QStringLiteral("0:v"),
                                            QStringLiteral("-vf"),
                                            QStringLiteral("showinfo"),
                                            QStringLiteral("-threads"),
                                            QStringLiteral("1"),
                                            QStringLiteral("-f"),
                                            QStringLiteral("null"),
                                            QStringLiteral("-"),
                                            QStringLiteral("-map"),
                                            QStringLiteral("0:a"),
                                            QStringLiteral("-af"),
                                            QStringLiteral("silencedetect=n=0.3:d=0.0001"),
                                            QStringLiteral("-f"),
                                            QStringLiteral("null"),
                                            QStringLiteral("-")});
    Marks result;
    result.read = ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
    static const QRegularExpression frame(QStringLiteral("pts_time:(\\S+).*mean:\\[(\\d+)"));
    static const QRegularExpression click(QStringLiteral("silence_end: (\\S+)"));
    // A click ends one silence and starts the next; the end of the movie ends the last one.
    bool silenceAgain = true;
    bool white = false;
    for (const QByteArray& line : ffmpeg.readAllStandardError().split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (const QRegularExpressionMatch match = frame.match(text); match.hasMatch()) {
            const bool now = match.captured(2).toInt() > 128;
            if (now && !white) {
                result.flashes.push_back(match.captured(1).toDouble());
            }
            white = now;
        } else if (const QRegularExpressionMatch end = click.match(text); end.hasMatch()) {
            result.clicks.push_back(end.captured(1).toDouble());
            silenceAgain = false;
        } else if (text.contains(QStringLiteral("silence_start"))) {
            silenceAgain = true;
        }
    }
    if (!silenceAgain && !result.clicks.empty()) {
        result.clicks.pop_back();
    }
    return result;
}

} // namespace FlashAndClick
