/*
 * Turns an error's code into the sentence shown to the user. Only writerSetupFailed and
 * streamStartFailed put the detail into the text, between parentheses, as in "Couldn't start
 * screen capture (reason)."
 */
#include "Services/RecordingError.h"

QString RecordingError::description() const {
    switch (m_code) {
    case Code::writerSetupFailed:
        return QStringLiteral("Couldn't save the recording (") + m_detail + QStringLiteral(").");
    case Code::streamStartFailed:
        return QStringLiteral("Couldn't start screen capture (") + m_detail + QStringLiteral(").");
    case Code::alreadyRecording:
        return QStringLiteral("A recording is already in progress.");
    case Code::notRecording:
        return QStringLiteral("No active recording to stop.");
    case Code::noShareableContent:
        return QStringLiteral("Could not load the list of displays.");
    case Code::displayNotFound:
        return QStringLiteral("Could not find the target display.");
    case Code::insufficientDiskSpace:
        return QStringLiteral("Not enough free disk space to record.");
    case Code::sourceRectInvalid:
        return QStringLiteral("The selected region is outside the target display.");
    case Code::recordingTooShort:
        // Built with fromUtf8 so that the escaped dash between the two clauses is decoded as a
        // single character.
        return QString::fromUtf8(
            "Nothing was captured \u2014 the recording was too short. Try again and record "
            "for at least a second.");
    case Code::mediaLibraryUnavailable:
        return QStringLiteral("Recording can't start because its library (libquillshot-media.so) can't be "
                              "loaded. Reinstalling Quillshot should bring it back.");
    }
    // Reached only for a value outside the enumeration, such as one made by a cast; the detail is
    // then the whole text.
    return m_detail;
}
