/*
 * Tests the JSON form of an outbox record: a full round trip, dates written as fractional seconds
 * from a fixed reference instant, integer fields that accept only whole numbers, and the two
 * required string fields. It also checks that absent optionals are left out and that the state raw
 * values round-trip. The read helper parses JSON text and expects a record to be built. If none is
 * built, it falls back to a default record, so the field checks that follow still run.
 */
#include "Models/OutboxRecord.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// A failed parse is reported by EXPECT_TRUE, and value_or then gives a default-built record, so
// callers compare against defaults instead of dereferencing an empty optional.
OutboxRecord read(const char* json)
{
    const auto record = OutboxRecord::fromJson(QJsonDocument::fromJson(json).object());
    EXPECT_TRUE(record) << json;
    return record.value_or(OutboxRecord{});
}

TEST(OutboxRecordTest, RoundTripKeepsEveryField)
{
    OutboxRecord record;
    record.captureId = QStringLiteral("6F1C2E0A-0000-4000-8000-000000000001");
    record.filePath = QStringLiteral("/home/someone/Pictures/Quillshot/Shot.jpeg");
    record.fileName = QStringLiteral("Shot.jpeg");
    record.format = QStringLiteral("jpeg");
    record.width = 3840;
    record.height = 2160;
    record.capturedAt = 1717171717171LL;
    record.deviceId = QStringLiteral("device");
    record.captureMode = QStringLiteral("annotation");
    record.state = OutboxState::failed;
    record.attempts = 4;
    record.lastError = QStringLiteral("HTTP 500");
    record.nextAttemptAt = QDateTime::fromMSecsSinceEpoch(1717171760250LL, Qt::UTC);

    // fromJson returns an optional, so this compares the rebuilt record inside it with the
    // original. Both optionals are set here, so they are covered too.
    EXPECT_EQ(OutboxRecord::fromJson(record.toJson()), record);
}

TEST(OutboxRecordTest, DatesCountSecondsFrom2001)
{
    OutboxRecord record;
    record.captureId = QStringLiteral("a");
    record.filePath = QStringLiteral("/a");
    record.nextAttemptAt = QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC);
    // A time 1 s 500 ms after the reference instant is written as 1.5; reading works the other
    // way, so a negative value lands before the reference instant, e.g. -0.25 is 250 ms before it.
    EXPECT_EQ(record.toJson().value(QLatin1String("nextAttemptAt")).toDouble(), 1.5);

    EXPECT_EQ(read(R"({"captureId":"a","filePath":"/a","nextAttemptAt":-0.25})").nextAttemptAt,
              QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59, 750), Qt::UTC));
}

TEST(OutboxRecordTest, IntegersMustBeWholeNumbers)
{
    // Each pair is a JSON text and the width expected after read. 640.0 counts as whole and -1 is
    // kept. A fraction, an out-of-range 1e300 and a string all leave the default 0, yet the record
    // is still built, because read also expects success.
    const std::pair<const char*, qint64> cases[] = {
        {R"({"captureId":"a","filePath":"/a","width":640})", 640},
        {R"({"captureId":"a","filePath":"/a","width":640.0})", 640},
        {R"({"captureId":"a","filePath":"/a","width":640.5})", 0},
        {R"({"captureId":"a","filePath":"/a","width":-1})", -1},
        {R"({"captureId":"a","filePath":"/a","width":1e300})", 0},
        {R"({"captureId":"a","filePath":"/a","width":"640"})", 0},
    };
    for (const auto& [json, width] : cases) {
        EXPECT_EQ(read(json).width, width) << json;
    }
}

TEST(OutboxRecordTest, IdAndPathAreRequiredStrings)
{
    // A missing field, a non-string captureId or a null filePath each reject the whole record,
    // unlike the bad width values above.
    for (const char* json : {R"({"filePath":"/a"})", R"({"captureId":"a"})",
                             R"({"captureId":1,"filePath":"/a"})", R"({"captureId":"a","filePath":null})"}) {
        EXPECT_FALSE(OutboxRecord::fromJson(QJsonDocument::fromJson(json).object())) << json;
    }
    // A JSON value that is not an object is rejected as well.
    EXPECT_FALSE(OutboxRecord::fromJson(QJsonValue(QStringLiteral("record"))));
}

TEST(OutboxRecordTest, AbsentOptionalsAreLeftOut)
{
    OutboxRecord record;
    record.captureId = QStringLiteral("a");
    record.filePath = QStringLiteral("/a");
    const QJsonObject json = record.toJson();
    EXPECT_FALSE(json.contains(QLatin1String("lastError")));
    EXPECT_FALSE(json.contains(QLatin1String("nextAttemptAt")));
    // With both optionals unset, eleven keys remain, so every other field is written even when it
    // holds its default.
    EXPECT_EQ(json.size(), 11);
}

TEST(OutboxRecordTest, StateRawValues)
{
    for (OutboxState state : allOutboxStates) {
        EXPECT_EQ(outboxStateFromRawValue(rawValue(state)), state);
    }
    EXPECT_EQ(rawValue(OutboxState::uploading), QStringLiteral("uploading"));
    // Parsing is case-sensitive: a capitalised state name gives no state.
    EXPECT_EQ(outboxStateFromRawValue(QStringLiteral("Pending")), std::nullopt);
}

} // namespace
