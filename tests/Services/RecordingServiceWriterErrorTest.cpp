/*
 * Checks the static RecordingService helpers that turn a WriterError into a log line, a
 * user-facing phrase, analytics fields and yes/no classifications. A WriterError here is a domain,
 * a code, a text, an optional failure reason and an optional underlying error. The small factories
 * below build errors in the writer, POSIX and encoder domains, and the tests chain them with
 * withUnderlying and withFailureReason. Every expectation is an exact string or map, so any change
 * to wording, separators or domain labels in RecordingService must be made here too.
 */
#include "Services/RecordingService.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The exact disk-full phrase userFacingFailureDetail must return. The save-error test wraps it in
// "Couldn't save the recording (...).", so it has no final period of its own.
const QString kDiskFull = QString::fromUtf8(
    "the disk is full \u2014 free up space, or choose a different recording folder in Settings");

// The default text lets tests that only care about the domain and code leave it out.
// describeWriterError still prints it after the code.
WriterError writer(int code, const QString& text = QStringLiteral("write failed")) {
    return WriterError::make(WriterError::writerDomain, code, text);
}
WriterError posix(int code) {
    return WriterError::make(WriterError::posixDomain, code, QStringLiteral("posix"));
}
WriterError encoder(int code) {
    return WriterError::make(WriterError::encoderDomain, code, QStringLiteral("encoder"));
}

// Format traced by these cases: domain label, '#', code, ": ", text. Then " | reason=" and " |
// underlying=" follow only when those parts are set. The underlying part carries its own label
// (POSIX, EncoderStatus), code and text. No error at all gives the word "none".
TEST(RecordingServiceWriterErrorTest, DescribeWriterErrorJoinsThePartsThatExist) {
    EXPECT_EQ(RecordingService::describeWriterError(std::nullopt), QStringLiteral("none"));
    EXPECT_EQ(RecordingService::describeWriterError(writer(-5, QStringLiteral("I/O"))),
              QStringLiteral("MovieWriter#-5: I/O"));
    // The reason is added before the underlying error, and the output still lists the reason
    // first, so the order of the with* calls does not change the text.
    const WriterError full = writer(-28, QStringLiteral("could not write"))
                                 .withFailureReason(QStringLiteral("disk"))
                                 .withUnderlying(posix(28));
    EXPECT_EQ(RecordingService::describeWriterError(full),
              QStringLiteral("MovieWriter#-28: could not write | reason=disk | underlying=POSIX#28: posix"));
    EXPECT_EQ(RecordingService::describeWriterError(writer(-1).withUnderlying(encoder(-22))),
              QStringLiteral("MovieWriter#-1: write failed | underlying=EncoderStatus#-22: encoder"));
}

// The cases pin the precedence of the rules. Disk full wins first: the writer's disk-full code, or
// a POSIX 28 underneath under any outer domain. Next comes the encoder phrase, which needs the
// writer domain outside and an encoder status underneath. Otherwise the outer error's own text is
// returned, and no error gives no detail.
TEST(RecordingServiceWriterErrorTest, UserFacingDetailPicksTheFirstRuleThatMatches) {
    // The sentence quotes the underlying encoder status code (-22 here), so a different code
    // changes the expected text.
    const QString encoderPhrase = QString::fromUtf8(
        "this computer's video encoder stopped responding (error -22). We automatically tried several "
        "recording "
        "formats, but none could encode on this computer right now \u2014 close any other recording or "
        "screen-sharing apps and try again, or restart your computer if it keeps happening");
    // Both members are optional: an absent error must map to an absent detail, not to an empty
    // string.
    struct Case {
        std::optional<WriterError> error;
        std::optional<QString> detail;
    };
    const WriterError other = WriterError::make(QStringLiteral("Other"), 7, QStringLiteral("other failure"));
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {writer(WriterError::writerDiskFullCode), kDiskFull},
        // Disk full wins over an encoder status underneath.
        {writer(WriterError::writerDiskFullCode).withUnderlying(encoder(-22)), kDiskFull},
        {writer(-5).withUnderlying(posix(28)), kDiskFull},
        {other.withUnderlying(posix(28)), kDiskFull},
        {writer(-1).withUnderlying(encoder(-22)), encoderPhrase},
        // The encoder phrase needs the writer's own domain outside.
        {other.withUnderlying(encoder(-22)), QStringLiteral("other failure")},
        {writer(-5, QStringLiteral("Input/output error")).withUnderlying(posix(5)),
         QStringLiteral("Input/output error")},
    };
    for (const Case& c : cases) {
        // Streaming the described error into the failure message names which case broke.
        EXPECT_EQ(RecordingService::userFacingFailureDetail(c.error), c.detail)
            << RecordingService::describeWriterError(c.error).toStdString();
    }
}

// The detail must read as a whole clause inside the save error's parentheses; dereferencing it
// assumes the disk-full case always yields a value.
TEST(RecordingServiceWriterErrorTest, DiskFullDetailReadsInFullInTheSaveError) {
    const auto detail = RecordingService::userFacingFailureDetail(writer(WriterError::writerDiskFullCode));
    EXPECT_EQ(
        RecordingError(RecordingError::Code::writerSetupFailed, *detail).description(),
        QString::fromUtf8("Couldn't save the recording (the disk is full \u2014 free up space, or choose a "
                          "different recording folder in Settings)."));
}

// Only the underlying error decides. A bare encoder error with nothing wrapping it is false. Any
// outer domain over a non-zero encoder status is true. An encoder status of 0 is false, and so is
// POSIX underneath.
TEST(RecordingServiceWriterErrorTest, EncoderMalfunctionLooksOnlyAtTheUnderlyingError) {
    const WriterError other = WriterError::make(QStringLiteral("Other"), 7, QStringLiteral("other"));
    EXPECT_FALSE(RecordingService::isEncoderMalfunction(std::nullopt));
    EXPECT_FALSE(RecordingService::isEncoderMalfunction(encoder(-22)));
    EXPECT_TRUE(RecordingService::isEncoderMalfunction(writer(-1).withUnderlying(encoder(-22))));
    EXPECT_TRUE(RecordingService::isEncoderMalfunction(other.withUnderlying(encoder(-1))));
    EXPECT_FALSE(RecordingService::isEncoderMalfunction(writer(-5).withUnderlying(posix(5))));
    EXPECT_FALSE(RecordingService::isEncoderMalfunction(writer(-1).withUnderlying(encoder(0))));
}

TEST(RecordingServiceWriterErrorTest, EncoderThatCouldNotBeSetUpIsNoMalfunction)
{
    // A missing encoder or VAAPI device: the ladder tried the other rungs; the user reads what
    // was missing, not that an encoder stopped responding.
    const WriterError missing =
        WriterError::make(WriterError::writerDomain, -1129203192,
                          QStringLiteral("no encoder h264_vaapi: Encoder not found"))
            .withUnderlying(WriterError::make(WriterError::encoderSetupDomain, -1129203192,
                                              QStringLiteral("Encoder not found")));
    // The underlying error is in encoderSetupDomain, not encoderDomain, so it is not a
    // malfunction. The detail falls back to the outer text, and analytics records the label
    // "EncoderSetup".
    EXPECT_FALSE(RecordingService::isEncoderMalfunction(missing));
    EXPECT_EQ(RecordingService::userFacingFailureDetail(missing),
              QStringLiteral("no encoder h264_vaapi: Encoder not found"));
    EXPECT_EQ(RecordingService::errorAnalyticsFields(missing)[QStringLiteral("underlying_domain")],
              QStringLiteral("EncoderSetup"));
}

TEST(RecordingServiceWriterErrorTest, FileSystemFailuresAreToldApartFromEncoderFailures)
{
    const WriterError setup =
        WriterError::make(WriterError::writerDomain, -2, QStringLiteral("no VAAPI device"))
            .withUnderlying(
                WriterError::make(WriterError::encoderSetupDomain, -2, QStringLiteral("No such file")));
    // Each case is named so a failing row can be identified in the output.
    const struct {
        const char* name;
        WriterError error;
        bool fileSystem;
    } cases[] = {
        {"disk full", writer(WriterError::writerDiskFullCode), true},
        {"disk full underneath", writer(-28).withUnderlying(posix(ENOSPC)), true},
        {"device failed", writer(-5).withUnderlying(posix(EIO)), true},
        {"folder gone", writer(-2).withUnderlying(posix(ENOENT)), true},
        {"file too large", writer(-27).withUnderlying(posix(EFBIG)), true},
        {"quota", writer(-122).withUnderlying(posix(EDQUOT)), true},
        {"the muxer refused its streams", writer(-22).withUnderlying(posix(EINVAL)), false},
        {"encoder status", writer(-28).withUnderlying(encoder(-28)), true},
        {"encoder status of another code", writer(-1).withUnderlying(encoder(-5)), false},
        {"encoder missing its device", setup, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.isFileSystemFailure(), c.fileSystem) << c.name;
    }
}

TEST(RecordingServiceWriterErrorTest, AnalyticsFieldsHoldOnlyWhatTheErrorHas) {
    // Keys appear only for parts the error has. No error gives just error_present=false.
    // underlying_domain, underlying_code and failure_reason are added only when set. Codes are
    // stored as ints and domains as their labels.
    EXPECT_EQ(RecordingService::errorAnalyticsFields(std::nullopt),
              (QVariantMap{{QStringLiteral("error_present"), false}}));
    EXPECT_EQ(RecordingService::errorAnalyticsFields(writer(-5)),
              (QVariantMap{{QStringLiteral("error_present"), true},
                           {QStringLiteral("error_domain"), QStringLiteral("MovieWriter")},
                           {QStringLiteral("error_code"), -5}}));
    EXPECT_EQ(RecordingService::errorAnalyticsFields(
                  writer(-28).withUnderlying(posix(28)).withFailureReason(QStringLiteral("full"))),
              (QVariantMap{{QStringLiteral("error_present"), true},
                           {QStringLiteral("error_domain"), QStringLiteral("MovieWriter")},
                           {QStringLiteral("error_code"), -28},
                           {QStringLiteral("underlying_domain"), QStringLiteral("POSIX")},
                           {QStringLiteral("underlying_code"), 28},
                           {QStringLiteral("failure_reason"), QStringLiteral("full")}}));
}

} // namespace
