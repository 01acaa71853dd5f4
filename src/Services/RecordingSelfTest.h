#pragma once

#include "Models/RecordingResult.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// Records a fixed set of test movies through the real recording service from the command line,
// prints a line per case and exits with 0 when all passed, 2 otherwise. Runs without the app's
// interface and never changes the user's stored settings, though it records with their frame
// rate, cursor, maximum length and folder.
class RecordingSelfTest {
public:
    // Never returns: the process ends with the self test's status.
    [[noreturn]] static void runStandaloneAndExit(int argc, char** argv);

    struct MovieCheck {
        // Why the movie does not pass; none when it does.
        std::optional<QString> failure;
        // Pictures per second in the movie; none when they could not be counted.
        std::optional<double> framesPerSecond;
    };
    // Judges one finished movie: a video track, at least minSeconds long, sound when asked for,
    // and at least half the frame rate it was recorded with.
    static QCoro::Task<MovieCheck> probe(RecordingResult result, bool expectAudioTrack, double minSeconds,
                                         int frameRateSetting);

private:
    struct Case {
        QString name;
        bool region = false;
        bool systemAudio = false;
    };
    struct CaseResult {
        QString name;
        std::optional<QString> failure;
        QString detail;
    };

    // Exits when the cases have run.
    static void runAndExit(const QStringList& arguments);
    static QCoro::Task<CaseResult> runCase(Case testCase, double recordSeconds);
};
