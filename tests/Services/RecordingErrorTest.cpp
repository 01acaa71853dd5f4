/*
 * Checks that each RecordingError code yields its fixed user-facing sentence, both through
 * description() and through the UTF-8 what() text. The writer-setup and stream-start codes append
 * their detail string in parentheses. The other codes ignore any detail.
 */
#include "Services/RecordingError.h"

#include <gtest/gtest.h>

namespace {

// A table of error and expected-text pairs, walked once. A code with no row here is never checked.
TEST(RecordingErrorTest, EveryCaseHasItsUserFacingText) {
    using Code = RecordingError::Code;
    // The library-unavailable case passes a loader message as detail, yet its expected text leaves
    // it out.
    const std::vector<std::pair<RecordingError, QString>> cases = {
        {RecordingError(Code::writerSetupFailed, QStringLiteral("disk gone")),
         QStringLiteral("Couldn't save the recording (disk gone).")},
        {RecordingError(Code::streamStartFailed, QStringLiteral("no X server")),
         QStringLiteral("Couldn't start screen capture (no X server).")},
        {RecordingError(Code::alreadyRecording), QStringLiteral("A recording is already in progress.")},
        {RecordingError(Code::notRecording), QStringLiteral("No active recording to stop.")},
        {RecordingError(Code::noShareableContent), QStringLiteral("Could not load the list of displays.")},
        {RecordingError(Code::displayNotFound), QStringLiteral("Could not find the target display.")},
        {RecordingError(Code::insufficientDiskSpace),
         QStringLiteral("Not enough free disk space to record.")},
        {RecordingError(Code::sourceRectInvalid),
         QStringLiteral("The selected region is outside the target display.")},
        {RecordingError(Code::recordingTooShort),
         QString::fromUtf8(
             "Nothing was captured \u2014 the recording was too short. Try again and record for at "
             "least a second.")},
        {RecordingError(Code::mediaLibraryUnavailable, QStringLiteral("libavcodec.so.59: not found")),
         QStringLiteral("Recording can't start because its library (libquillshot-media.so) can't be loaded. "
                        "Reinstalling Quillshot should bring it back.")},
    };
    for (const auto& [error, text] : cases) {
        // description() returns the QString, which is compared exactly.
        EXPECT_EQ(error.description(), text);
        // what() must return the same text as UTF-8 bytes, so the em dash in the too-short text is
        // also checked in its multi-byte encoding.
        EXPECT_STREQ(error.what(), text.toUtf8().constData());
    }
}

// Guards the punctuation itself: the too-short text needs the real em dash rather than a hyphen,
// while the other texts use a plain ASCII apostrophe.
TEST(RecordingErrorTest, TooShortTextUsesAnEmDashAndPlainApostrophesElsewhere) {
    const QString text = RecordingError(RecordingError::Code::recordingTooShort).description();
    // 0x2014 is the Unicode em dash.
    EXPECT_TRUE(text.contains(QChar(0x2014)));
    // startsWith compares code points, so a typographic apostrophe in "Couldn't" would fail here.
    EXPECT_TRUE(RecordingError(RecordingError::Code::writerSetupFailed, QStringLiteral("x"))
                    .description()
                    .startsWith(QStringLiteral("Couldn't")));
}

} // namespace
