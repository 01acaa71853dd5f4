// The intake side of the error-report client: normalization, digests and fingerprints, the
// breaker, the coalescing window, the capacity flush, the queue limits and the facade. Nothing is
// sent here: no test turns the event loop while a sending task could start.
#include "VeldaneAccount/ErrorFirehoseClient.h"
#include "VeldaneAccount/ErrorTelemetryConsent.h"
#include "support/ErrorReportWorld.h"
#include "support/TestDefaults.h"

#include <QCryptographicHash>
#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Hashes the UTF-8 bytes with Qt's own SHA-256 and keeps the first length hex characters. Expected
// values are therefore derived apart from the client. Length 12 matches frame digests, and 16
// matches fingerprints and daily tokens.
QString independentSha256(const QString& text, qsizetype length)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex())
        .left(length);
}

qsizetype graphemes(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

namespace Storage {
// A local exception used to check the name the client reports. The expectation below is the bare
// "DiskFullError", without the Storage qualifier.
class DiskFullError : public std::runtime_error {
public:
    DiskFullError()
        : std::runtime_error("disk full")
    {
    }
};
} // namespace Storage

// Each row is traced through normalizeMessage alone, and the rows show the rules at their edges.
// Runs of four or more digits become <n>, and three stay. Hex runs of eight or more become <hex>,
// and seven stay. That is why 8080 gives <n>, 404 stays, and the eight-digit 12345678 reads as
// <hex>. A UUID must be matched before its hex groups are. A type is appended only when the
// normalized text is under eight characters, counted as graphemes.
TEST(ErrorFirehoseNormalizationTest, ReplacesIdentifyingPiecesInOrderAndFoldsCaseAndSpace)
{
    // The type is optional, and both nullopt and an empty QString mean "no type", as the two
    // "Boom" rows without a type show.
    const struct {
        const char* name;
        QString message;
        std::optional<QString> exceptionType;
        QString expected;
    } cases[] = {
        {"e-mail",
         QStringLiteral("Login failed for Alice.B+tag@mail.example.co.uk"),
         {},
         QStringLiteral("login failed for <email>")},
        {"date-time with offset",
         QStringLiteral("sync at 2026-03-01T12:00:00.250+01:00 done"),
         {},
         QStringLiteral("sync at <ts> done")},
        {"date-time with Z and a space",
         QStringLiteral("at 2026-03-01 12:00:00Z ok"),
         {},
         QStringLiteral("at <ts> ok")},
        {"date-time with a compact offset",
         QStringLiteral("at 2026-03-01T12:00:00-0500 ok"),
         {},
         QStringLiteral("at <ts> ok")},
        {"date-time without zone",
         QStringLiteral("at 2026-03-01T12:00:00 ok"),
         {},
         QStringLiteral("at <ts> ok")},
        {"uuid before hex",
         QStringLiteral("request 123e4567-E89B-12d3-a456-426614174000 failed"),
         {},
         QStringLiteral("request <uuid> failed")},
        {"account id",
         QStringLiteral("account va_3fZ-9q not found"),
         {},
         QStringLiteral("account <va_id> not found")},
        {"unix path",
         QStringLiteral("cannot open /home/alice/Pictures/a b.png, retrying"),
         {},
         QStringLiteral("cannot open <path> b.png, retrying")},
        {"quoted path",
         QStringLiteral("open '/tmp/x.png' failed"),
         {},
         QStringLiteral("open '<path>' failed")},
        {"drive path",
         QStringLiteral(R"(cannot read C:\Users\bob\file.txt;)"),
         {},
         QStringLiteral("cannot read <path>;")},
        {"network share",
         QStringLiteral(R"(share \\server\photos unreachable)"),
         {},
         QStringLiteral("share <path> unreachable")},
        {"hex run",
         QStringLiteral("crc DEADbeef00 mismatch, short abcdef1 kept"),
         {},
         QStringLiteral("crc <hex> mismatch, short abcdef1 kept")},
        {"long number",
         QStringLiteral("port 8080 refused after 404 and 12345678 ms"),
         {},
         QStringLiteral("port <n> refused after 404 and <hex> ms")},
        {"number glued to letters stays",
         QStringLiteral("code x12345y failed"),
         {},
         QStringLiteral("code x12345y failed")},
        {"arabic-indic digits",
         QStringLiteral("error \u0661\u0662\u0663\u0664\u0665 here"),
         {},
         QStringLiteral("error <n> here")},
        {"devanagari date-time",
         QStringLiteral("at \u0968\u0966\u0968\u096C-\u0966\u0969-\u0966\u0967T\u0967\u0968:\u0966\u0966:"
                        "\u0966\u0966Z ok"),
         {},
         QStringLiteral("at <ts> ok")},
        {"case and white space",
         QStringLiteral("  Disk   FULL\n\tnow \u00A0 again\u2028 "),
         {},
         QStringLiteral("disk full now again")},
        {"locale-independent lower case",
         QStringLiteral("CITY \u0130ZMIR TITLE"),
         {},
         QStringLiteral("city i\u0307zmir title")},
        {"short text gets the type", QStringLiteral("Boom"), QStringLiteral("DiskFullError"),
         QStringLiteral("boom DiskFullError")},
        {"short text without a type", QStringLiteral("Boom"), {}, QStringLiteral("boom")},
        {"empty type is no type", QStringLiteral("Boom"), QString(), QStringLiteral("boom")},
        {"eight characters need no type", QStringLiteral("Boom now"), QStringLiteral("X"),
         QStringLiteral("boom now")},
        {"empty text is the type", QString(), QStringLiteral("DiskFullError"),
         QStringLiteral("DiskFullError")},
        {"blank text without a type is the message", QStringLiteral(" \t "), {}, QStringLiteral(" \t ")},
        // Seven letters with combining accents: 14 code units but 7 characters.
        {"characters, not code units", QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"),
         QStringLiteral("T"), QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301 T")},
    };
    // Every row is checked even after a failure, and SCOPED_TRACE tags each failure with the row's
    // name.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // normalizeMessage is static, so no configured client is needed for these rows.
        EXPECT_EQ(ErrorFirehoseClient::normalizeMessage(testCase.message, testCase.exceptionType),
                  testCase.expected);
    }
}

// A frame is trimmed, loses everything from "->" and its parameter list (nested parentheses
// included), and is lower-cased. Three frames are then joined with '|'. In the first check,
// "Ignored" is the fourth frame, so it never reaches the hash.
TEST(ErrorFirehoseNormalizationTest, DigestsAndFingerprintsAreTruncatedSha256)
{
    // Arrow tails and parameter lists go; only the first three frames count.
    EXPECT_EQ(
        ErrorFirehoseClient::computeFrameDigest(
            {QStringLiteral("  Capture.Save(Image, URL)   -> Result<Void>"),
             QStringLiteral("\tSync.Upload(a(b), c)\t"), QStringLiteral("Main"), QStringLiteral("Ignored")}),
        independentSha256(QStringLiteral("capture.save|sync.upload|main"), 12));
    // Only case and the signature differ here, so both lists reduce to "capture.save" and share a
    // digest.
    EXPECT_EQ(ErrorFirehoseClient::computeFrameDigest({QStringLiteral("CAPTURE.SAVE")}),
              ErrorFirehoseClient::computeFrameDigest({QStringLiteral("capture.save(x: Int) -> Bool")}));
    // An empty list still has a digest: that of the empty text.
    EXPECT_EQ(ErrorFirehoseClient::computeFrameDigest({}), QStringLiteral("e3b0c44298fc"));
    // A line break ends the arrow tail.
    EXPECT_EQ(ErrorFirehoseClient::computeFrameDigest({QStringLiteral("a -> b\nc")}),
              independentSha256(QStringLiteral("a\nc"), 12));

    // The fingerprint joins slug, platform, severity, category, normalized message and frame
    // digest with '|'. An empty digest still leaves the trailing separator, as the expected text
    // shows.
    EXPECT_EQ(ErrorFirehoseClient::computeFingerprint(QStringLiteral("quillshot"), QStringLiteral("linux"),
                                                      QStringLiteral("warn"), QStringLiteral("diagnostics"),
                                                      QStringLiteral("upload failed"), QString()),
              independentSha256(QStringLiteral("quillshot|linux|warn|diagnostics|upload failed|"), 16));
    // With a digest present, it fills the last field and the layout is otherwise unchanged; 16 hex
    // characters are kept.
    EXPECT_EQ(ErrorFirehoseClient::computeFingerprint(QStringLiteral("s"), QStringLiteral("p"),
                                                      QStringLiteral("error"), QStringLiteral("c"),
                                                      QStringLiteral("m"), QStringLiteral("0123456789ab")),
              independentSha256(QStringLiteral("s|p|error|c|m|0123456789ab"), 16));

    // The daily token hashes install id, UTC date as yyyy-MM-dd and the salt, joined with '|'. A
    // time one minute before UTC midnight still yields that same day.
    EXPECT_EQ(ErrorFirehoseClient::computeDailyToken(
                  QStringLiteral("install-1"), QDateTime(QDate(2026, 3, 1), QTime(23, 59), QTimeZone::utc())),
              independentSha256(QStringLiteral("install-1|2026-03-01|") +
                                    QLatin1String(ErrorFirehoseClient::dailyTokenSalt),
                                16));
    // Only the salt's length is pinned here, not its content.
    EXPECT_EQ(QByteArray(ErrorFirehoseClient::dailyTokenSalt).size(), 16);
    // The date is the UTC one, whatever the zone of the time given.
    EXPECT_EQ(ErrorFirehoseClient::utcDateString(QDateTime(QDate(2026, 3, 2), QTime(0, 30), QTimeZone(3600))),
              QStringLiteral("2026-03-01"));

    // A default-constructed exception is enough, since typeName looks at the object's type.
    EXPECT_EQ(ErrorFirehoseClient::typeName(Storage::DiskFullError()), QStringLiteral("DiskFullError"));
}

// Members are built in declaration order, so the in-memory defaults and the world exist before
// makeClient runs. The client is configured with no network, so intake can be checked without
// anything being sent.
class ErrorFirehoseIntakeTest : public testing::Test {
protected:
    void SetUp() override
    {
        // platform and osVersion are given here so that the configure test below can show them
        // surviving a later configure that leaves them out.
        client->configure({.appSlug = QStringLiteral("quillshot"),
                           .platform = QStringLiteral("linux"),
                           .appVersion = QStringLiteral("1.2.3"),
                           .osVersion = QStringLiteral("6.1.0"),
                           .installID = QStringLiteral("install-1"),
                           .identityURL = QUrl(QStringLiteral("http://127.0.0.1:9/")),
                           .network = nullptr});
    }

    // Category is always "diagnostics" and severity defaults to "warn". fingerprintOf assumes
    // both, so it matches only observations made through this helper with the default severity.
    void observe(const QString& message, const QString& severity = QStringLiteral("warn"))
    {
        client->observe(severity, QStringLiteral("diagnostics"), message);
    }
    // The client reads time from the world, so moving world.now is how these tests cross the
    // breaker, window and silence limits.
    void advance(qint64 milliseconds) { world.now = world.now.addMSecs(milliseconds); }
    // Recomputes the expected fingerprint with no exception type and an empty frame digest, the
    // same inputs a plain observe produces.
    QString fingerprintOf(const QString& message) const
    {
        return ErrorFirehoseClient::computeFingerprint(
            QStringLiteral("quillshot"), QStringLiteral("linux"), QStringLiteral("warn"),
            QStringLiteral("diagnostics"), ErrorFirehoseClient::normalizeMessage(message, std::nullopt),
            QString());
    }

    ScopedMemoryDefaults defaults;
    ErrorReportWorld world;
    std::shared_ptr<ErrorFirehoseClient> client = world.makeClient();
};

// Both messages reduce to "upload of <n> bytes failed": five and six digits become <n>, case is
// folded and double spaces collapse. The second one raises the count instead of adding an entry.
TEST_F(ErrorFirehoseIntakeTest, MessagesThatDifferOnlyInNumbersCaseOrSpacingShareOneEntry)
{
    observe(QStringLiteral("Upload of 12345 bytes failed"));
    advance(500);
    observe(QStringLiteral("upload  of 987654 BYTES failed"));

    const auto entries = client->bufferedEntries();
    ASSERT_EQ(entries.size(), 1);
    const CoalescedEntry& entry = entries.first();
    EXPECT_EQ(entry.count, 2);
    EXPECT_EQ(entry.messageTemplate, QStringLiteral("upload of <n> bytes failed"));
    // 1234 also has four digits, so it gives the same template and fingerprint as 12345 and
    // 987654.
    EXPECT_EQ(entry.fingerprint, fingerprintOf(QStringLiteral("upload of 1234 bytes failed")));
    // firstSeen is the world's starting instant, and lastSeen follows the clock 500 ms later.
    EXPECT_EQ(entry.firstSeen, QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc()));
    EXPECT_EQ(entry.lastSeen, entry.firstSeen.addMSecs(500));
    EXPECT_EQ(entry.severity, QStringLiteral("warn"));
    EXPECT_FALSE(entry.exceptionType);
    EXPECT_FALSE(entry.topFrames);
    EXPECT_FALSE(entry.frameDigest);
    EXPECT_FALSE(entry.breadcrumbs);

    // A three-digit number stays, so this is another entry.
    observe(QStringLiteral("upload of 123 bytes failed"));
    // 123 has only three digits and stays literal, so its template and fingerprint differ.
    EXPECT_EQ(client->bufferedEntries().size(), 2);
}

// The first occurrence fixes the template, type, spec id, frames and digest. Later occurrences
// with the same fingerprint raise the count and refresh the breadcrumbs and the signed-in, online
// and uptime context.
TEST_F(ErrorFirehoseIntakeTest, FirstOccurrenceFixesTheEntryAndLaterOnesRefreshTheContext)
{
    // Twelve breadcrumbs go in with the first call; the entry ends up holding only the one passed
    // with the latest call.
    QList<BreadcrumbEntry> crumbs;
    for (int i = 0; i < 12; ++i) {
        crumbs.append({QStringLiteral("t%1").arg(i), QStringLiteral("info"), QStringLiteral("c"),
                       QStringLiteral("m%1").arg(i)});
    }
    // Four frames are passed; the fourth is beyond the three that count, so both the digest and
    // the stored topFrames see only A, B and C.
    const QStringList frames{QStringLiteral("A.one()"), QStringLiteral("B.two() -> X"), QStringLiteral("C"),
                             QStringLiteral("D")};
    const Storage::DiskFullError error;
    client->observe(QStringLiteral("error"), QStringLiteral("capture"), QStringLiteral("Save"), &error,
                    QStringLiteral("spec-7"), frames, crumbs);
    // The context changes after the first observation, so the values checked at the end must come
    // from the third call's refresh.
    client->updateContext(true, false, 59);
    advance(1000);
    client->observe(QStringLiteral("error"), QStringLiteral("capture"), QStringLiteral("SAVE"), nullptr,
                    QStringLiteral("other"), QStringList{}, QList<BreadcrumbEntry>{crumbs.last()});

    // Without an error the second one normalizes to "save" alone: another fingerprint.
    ASSERT_EQ(client->bufferedEntries().size(), 2);
    const Storage::DiskFullError again;
    // frames.mid(0, 3) hashes like the four-frame list, and "save" with DiskFullError normalizes
    // to "save DiskFullError". This call therefore matches the first entry, even though its spec
    // id and breadcrumbs differ.
    client->observe(QStringLiteral("error"), QStringLiteral("capture"), QStringLiteral("save"), &again,
                    QStringLiteral("other"), frames.mid(0, 3), QList<BreadcrumbEntry>{crumbs.last()});

    const QString digest = ErrorFirehoseClient::computeFrameDigest(frames);
    const QString fingerprint = ErrorFirehoseClient::computeFingerprint(
        QStringLiteral("quillshot"), QStringLiteral("linux"), QStringLiteral("error"),
        QStringLiteral("capture"), QStringLiteral("save DiskFullError"), digest);
    // Two entries exist, so the wanted one is picked by its fingerprint rather than by position.
    std::optional<CoalescedEntry> entry;
    for (const CoalescedEntry& candidate : client->bufferedEntries()) {
        if (candidate.fingerprint == fingerprint) {
            entry = candidate;
        }
    }
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->count, 2);
    EXPECT_EQ(entry->messageTemplate, QStringLiteral("save DiskFullError"));
    EXPECT_EQ(entry->exceptionType, QStringLiteral("DiskFullError"));
    // The spec id stays "spec-7" from the first call; the later "other" is ignored.
    EXPECT_EQ(entry->specId, QStringLiteral("spec-7"));
    EXPECT_EQ(entry->topFrames, frames.mid(0, 3));
    EXPECT_EQ(entry->frameDigest, digest);
    EXPECT_EQ(entry->frameDigest->size(), 12);
    // Breadcrumbs are replaced by the latest list, not merged with the twelve from the first call.
    EXPECT_EQ(entry->breadcrumbs, QList<BreadcrumbEntry>{crumbs.last()});
    EXPECT_TRUE(entry->signedIn);
    EXPECT_FALSE(entry->online);
    // 59 s of uptime is stored as 30: it is rounded down to a whole half minute.
    EXPECT_EQ(entry->sessionUptimeSeconds, 30);
}

// 300 accented letters make 600 code units. The template keeps 256 graphemes, which is 512 code
// units, so the cut never separates an accent from its letter.
TEST_F(ErrorFirehoseIntakeTest, TheFirstCharactersOfTheNormalizedTextMakeTheTemplate)
{
    QString message;
    for (int i = 0; i < 300; ++i) {
        message += QStringLiteral("e\u0301");
    }
    observe(message);
    const QString stored = client->bufferedEntries().first().messageTemplate;
    EXPECT_EQ(graphemes(stored), 256);
    EXPECT_EQ(stored, message.left(512));
}

// 59 becomes 30, 60 stays 60, 0 stays 0 and 29 becomes 0, so uptime is rounded down to a multiple
// of 30. Each message keeps its short number literally, so each gets its own entry with the
// context current at that moment.
TEST_F(ErrorFirehoseIntakeTest, UptimeIsKeptInWholeHalfMinutes)
{
    for (const auto& [given, stored] :
         {std::pair{59, 30}, std::pair{60, 60}, std::pair{0, 0}, std::pair{29, 0}}) {
        client->updateContext(false, true, given);
        observe(QStringLiteral("uptime %1 check").arg(given));
        bool found = false;
        for (const CoalescedEntry& entry : client->bufferedEntries()) {
            if (entry.messageTemplate == QStringLiteral("uptime %1 check").arg(given)) {
                EXPECT_EQ(entry.sessionUptimeSeconds, stored) << given;
                found = true;
            }
        }
        EXPECT_TRUE(found) << given;
    }
}

// 100 observations 50 ms apart span 4.95 s, inside the ten-second breaker window. The 101st
// arrives at 5 s and trips the breaker.
TEST_F(ErrorFirehoseIntakeTest, TheBreakerSilencesAFingerprintAfterAHundredInTenSeconds)
{
    const QString message = QStringLiteral("socket closed");
    for (int i = 0; i < 100; ++i) {
        observe(message);
        advance(50);
    }
    ASSERT_EQ(client->bufferedEntries().size(), 1);
    EXPECT_EQ(client->bufferedEntries().first().count, 100);
    // The hundredth observation has not tripped anything yet, so nothing has left the buffer.
    EXPECT_TRUE(client->pendingBatches().isEmpty());

    // The 101st trips it: counted nowhere, and what was coalesced goes to the queue at once.
    const QDateTime tripped = world.now;
    observe(message);
    EXPECT_TRUE(client->bufferedEntries().isEmpty());
    ASSERT_EQ(client->pendingBatches().size(), 1);
    EXPECT_EQ(client->pendingBatches().first().first().count, 100);
    const auto breaker = client->circuitBreaker(fingerprintOf(message));
    ASSERT_TRUE(breaker);
    // Silence lasts 300 s, measured from the observation that tripped the breaker.
    EXPECT_EQ(breaker->silencedUntil, tripped.addSecs(300));

    // Silent for 300 s; other messages go on.
    advance(299'000);
    // At 299 s the fingerprint is still silenced, while "another thing" has a different
    // fingerprint and is recorded.
    observe(message);
    observe(QStringLiteral("another thing"));
    ASSERT_EQ(client->bufferedEntries().size(), 1);
    EXPECT_EQ(client->bufferedEntries().first().messageTemplate, QStringLiteral("another thing"));

    advance(1'000);
    // At exactly 300 s the silence has ended; the breaker restarts its count at 1 and the entry
    // comes back.
    observe(message);
    EXPECT_EQ(client->circuitBreaker(fingerprintOf(message))->countInWindow, 1);
    EXPECT_EQ(client->bufferedEntries().size(), 2);
}

// Each gap of 10.001 s exceeds the breaker window, so the count resets to 1 every time. Even 250
// occurrences never silence the fingerprint.
TEST_F(ErrorFirehoseIntakeTest, OccurrencesMoreThanTenSecondsApartNeverTripTheBreaker)
{
    const QString message = QStringLiteral("slow leak");
    for (int i = 0; i < 250; ++i) {
        observe(message);
        advance(10'001);
    }
    const auto breaker = client->circuitBreaker(fingerprintOf(message));
    ASSERT_TRUE(breaker);
    EXPECT_EQ(breaker->countInWindow, 1);
    EXPECT_FALSE(breaker->silencedUntil);

    // Exactly ten seconds apart is still the same breaker window.
    const QString other = QStringLiteral("steady drip");
    observe(other);
    advance(10'000);
    observe(other);
    // A gap of exactly 10 s still counts in the same window, so the count reaches 2.
    EXPECT_EQ(client->circuitBreaker(fingerprintOf(other))->countInWindow, 2);
}

// A window of exactly 60 s is not rolled; 1 ms more rolls it. The roll happens at the next
// observation, before that observation joins the buffer, and the new window starts at its time.
TEST_F(ErrorFirehoseIntakeTest, AWindowOlderThanSixtySecondsGoesToTheQueueAtTheNextObservation)
{
    const QDateTime start = world.now;
    observe(QStringLiteral("first thing"));
    advance(60'000);
    observe(QStringLiteral("second thing"));
    EXPECT_EQ(client->bufferedEntries().size(), 2);
    EXPECT_TRUE(client->pendingBatches().isEmpty());

    advance(1);
    observe(QStringLiteral("third thing"));
    ASSERT_EQ(client->pendingBatches().size(), 1);
    EXPECT_EQ(client->pendingBatches().first().size(), 2);
    ASSERT_EQ(client->bufferedEntries().size(), 1);
    EXPECT_EQ(client->bufferedEntries().first().messageTemplate, QStringLiteral("third thing"));
    EXPECT_EQ(client->windowStart(), start.addMSecs(60'001));
}

// Each message gets a letter from a to z and one "!" for i below 26, two from 26 on. For example,
// i = 30 gives "e!!", so all 49 templates differ. The 5 s advance stays inside the window, so only
// the count of fingerprints causes the flush.
TEST_F(ErrorFirehoseIntakeTest, TheFiftiethFingerprintSendsTheWholeBufferToTheQueue)
{
    for (int i = 0; i < 49; ++i) {
        observe(QStringLiteral("distinct failure %1").arg(QChar(u'a' + i % 26)) + QString(i / 26 + 1, u'!'));
    }
    EXPECT_EQ(client->bufferedEntries().size(), 49);
    EXPECT_TRUE(client->pendingBatches().isEmpty());

    advance(5'000);
    observe(QStringLiteral("the fiftieth"));
    // The fiftieth entry is queued along with the other 49, leaving the buffer empty.
    EXPECT_TRUE(client->bufferedEntries().isEmpty());
    ASSERT_EQ(client->pendingBatches().size(), 1);
    EXPECT_EQ(client->pendingBatches().first().size(), 50);
    EXPECT_EQ(client->windowStart(), world.now);
}

// Twelve observations 61 s apart queue eleven one-entry batches, a to k, while l stays buffered.
// The queue holds ten, so batch a is dropped from the front.
TEST_F(ErrorFirehoseIntakeTest, AFullQueueLosesItsOldestBatch)
{
    // Eleven windows of one entry each; the window roll queues each one.
    for (int i = 0; i <= 11; ++i) {
        observe(QStringLiteral("window number %1 failed").arg(QChar(u'a' + i)));
        advance(61'000);
    }
    const auto batches = client->pendingBatches();
    ASSERT_EQ(batches.size(), 10);
    EXPECT_EQ(batches.first().first().messageTemplate, QStringLiteral("window number b failed"));
    EXPECT_EQ(batches.last().first().messageTemplate, QStringLiteral("window number k failed"));
}

// flushNow queues the buffer and restarts the window even when fewer than 60 s have passed. With
// no network configured, the batch stays in the queue.
TEST_F(ErrorFirehoseIntakeTest, AFlushTickQueuesTheBufferAndStartsAWindow)
{
    observe(QStringLiteral("before the tick"));
    advance(20'000);
    client->flushNow();
    EXPECT_TRUE(client->bufferedEntries().isEmpty());
    EXPECT_EQ(client->pendingBatches().size(), 1);
    EXPECT_EQ(client->windowStart(), world.now);
    // An empty buffer queues nothing.
    client->flushNow();
    EXPECT_EQ(client->pendingBatches().size(), 1);
}

// With consent off, not even a breaker record is created, so ignored observations cannot count
// toward silencing.
TEST_F(ErrorFirehoseIntakeTest, WithoutConsentNothingIsRecordedOrCounted)
{
    ErrorTelemetryConsent::setEnabled(false);
    observe(QStringLiteral("not to be kept"));
    EXPECT_TRUE(client->bufferedEntries().isEmpty());
    EXPECT_FALSE(client->circuitBreaker(fingerprintOf(QStringLiteral("not to be kept"))));

    // The EU default, with no stored choice, is off too.
    defaults.store().remove(ErrorTelemetryConsent::Keys::enabled());
    // With no stored choice, the resolved region decides: EU means off, as this observation shows,
    // and non-EU below means on.
    defaults.store().setValue(ErrorTelemetryConsent::Keys::resolvedIsEU(), true);
    observe(QStringLiteral("not to be kept"));
    EXPECT_TRUE(client->bufferedEntries().isEmpty());

    defaults.store().setValue(ErrorTelemetryConsent::Keys::resolvedIsEU(), false);
    observe(QStringLiteral("to be kept now"));
    EXPECT_EQ(client->bufferedEntries().size(), 1);
}

// A configure that leaves platform or osVersion out keeps the earlier values and replaces every
// other field. The daily token is recomputed from the new install id at the current clock time.
TEST_F(ErrorFirehoseIntakeTest, ConfigureKeepsAbsentPlatformAndSystemVersionAndSetsTheDailyToken)
{
    client->configure({.appSlug = QStringLiteral("other"),
                       .platform = std::nullopt,
                       .appVersion = QStringLiteral("2.0.0"),
                       .osVersion = std::nullopt,
                       .installID = QStringLiteral("install-2"),
                       .identityURL = QUrl(QStringLiteral("http://127.0.0.1:9/")),
                       .network = nullptr});
    const auto configuration = client->configuration();
    EXPECT_EQ(configuration.appSlug, QStringLiteral("other"));
    EXPECT_EQ(configuration.platform, QStringLiteral("linux"));
    EXPECT_EQ(configuration.osVersion, QStringLiteral("6.1.0"));
    EXPECT_EQ(configuration.appVersion, QStringLiteral("2.0.0"));
    EXPECT_EQ(client->dailyToken(),
              ErrorFirehoseClient::computeDailyToken(QStringLiteral("install-2"), world.now));

    // The fingerprint carries the slug of the time of observation.
    client->observe(QStringLiteral("warn"), QStringLiteral("diagnostics"), QStringLiteral("after configure"));
    // The entry is observed after configure, so its fingerprint uses the new slug "other".
    EXPECT_EQ(client->bufferedEntries().first().fingerprint,
              ErrorFirehoseClient::computeFingerprint(QStringLiteral("other"), QStringLiteral("linux"),
                                                      QStringLiteral("warn"), QStringLiteral("diagnostics"),
                                                      QStringLiteral("after configure"), QString()));
}

// Warning maps to "warn" and error to "error"; info and debug record nothing. The message is the
// event alone, or the event, ": " and key=value pairs in key order separated by spaces. The
// category is the "class" field, else the "category" field, else "auth".
TEST_F(ErrorFirehoseIntakeTest, TheFacadeTurnsLogLinesIntoObservations)
{
    const struct {
        const char* name;
        VeldaneLogLevel level;
        QString event;
        // QMap keeps its keys sorted, so "zeta, alpha, class" is read back as alpha, class, zeta.
        QMap<QString, QString> fields;
        // Empty: nothing is recorded.
        QString severity;
        QString category;
        QString message;
    } cases[] = {
        {"diagnostic log line",
         VeldaneLogLevel::warning,
         QStringLiteral("[Sync] upload failed"),
         {{QStringLiteral("category"), QStringLiteral("diagnostics")}},
         QStringLiteral("warn"),
         QStringLiteral("diagnostics"),
         QStringLiteral("[Sync] upload failed: category=diagnostics")},
        {"fields in key order",
         VeldaneLogLevel::error,
         QStringLiteral("refresh_failed"),
         {{QStringLiteral("zeta"), QStringLiteral("1")},
          {QStringLiteral("alpha"), QStringLiteral("2")},
          {QStringLiteral("class"), QStringLiteral("network")}},
         QStringLiteral("error"),
         QStringLiteral("network"),
         QStringLiteral("refresh_failed: alpha=2 class=network zeta=1")},
        {"class wins over category",
         VeldaneLogLevel::warning,
         QStringLiteral("x_happened"),
         {{QStringLiteral("category"), QStringLiteral("b")}, {QStringLiteral("class"), QStringLiteral("a")}},
         QStringLiteral("warn"),
         QStringLiteral("a"),
         QStringLiteral("x_happened: category=b class=a")},
        {"no fields",
         VeldaneLogLevel::error,
         QStringLiteral("sign_in_failed"),
         {},
         QStringLiteral("error"),
         QStringLiteral("auth"),
         QStringLiteral("sign_in_failed")},
        {"other fields only",
         VeldaneLogLevel::warning,
         QStringLiteral("token_rotated"),
         {{QStringLiteral("reason"), QStringLiteral("expired")}},
         QStringLiteral("warn"),
         QStringLiteral("auth"),
         QStringLiteral("token_rotated: reason=expired")},
        {"info", VeldaneLogLevel::info, QStringLiteral("started now"), {}, {}, {}, {}},
        {"debug", VeldaneLogLevel::debug, QStringLiteral("started now"), {}, {}, {}, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto fresh = world.makeClient();
        // Each case uses its own client, so entries from different cases cannot coalesce.
        fresh->observeFromFacade(testCase.level, testCase.event, testCase.fields);
        const auto entries = fresh->bufferedEntries();
        if (testCase.severity.isEmpty()) {
            EXPECT_TRUE(entries.isEmpty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries.first().severity, testCase.severity);
        EXPECT_EQ(entries.first().category, testCase.category);
        // The template is compared with normalizeMessage's own output, so this checks how the
        // facade joins fields, not how text is normalized.
        EXPECT_EQ(entries.first().messageTemplate,
                  ErrorFirehoseClient::normalizeMessage(testCase.message, {}));
        // The fresh client is never configured, and its expected fingerprint uses slug "unknown"
        // and platform "linux".
        EXPECT_EQ(entries.first().fingerprint,
                  ErrorFirehoseClient::computeFingerprint(
                      QStringLiteral("unknown"), QStringLiteral("linux"), testCase.severity,
                      testCase.category, ErrorFirehoseClient::normalizeMessage(testCase.message, {}),
                      QString()));
    }
}

} // namespace
