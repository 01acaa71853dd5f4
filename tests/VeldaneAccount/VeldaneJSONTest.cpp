/*
 * Tests VeldaneJSON's date codec and its typed field readers. Dates are read from ISO 8601 text
 * with an optional fraction and either Z or a ±hh:mm offset, and are compared in UTC. They are
 * written with exactly three fraction digits and a Z. Every failure throws VeldaneJSON::Error,
 * whose kind separates a missing key, a null, a wrong type and unreadable text.
 */
#include "VeldaneAccount/VeldaneJSON.h"

#include <gtest/gtest.h>

namespace {

using Kind = VeldaneJSON::Error::Kind;

QDateTime decodeText(const QString& text) {
    return VeldaneJSON::decodeDate(QJsonValue(text));
}

// Returns the kind that decodeDate throws; if it does not throw, the test fails and invalidValue
// is returned, which no case here expects.
Kind failureOf(const QJsonValue& value, QString* description = nullptr) {
    try {
        VeldaneJSON::decodeDate(value);
    } catch (const VeldaneJSON::Error& error) {
        if (description) {
            *description = error.description();
        }
        return error.kind();
    }
    ADD_FAILURE() << "decoded";
    return Kind::invalidValue;
}

TEST(VeldaneJSONTest, DatesReadWithAndWithoutFractionalSeconds) {
    const QDateTime expected(QDate(2026, 3, 1), QTime(12, 0, 5), Qt::UTC);
    EXPECT_EQ(decodeText(QStringLiteral("2026-03-01T12:00:05Z")), expected);
    EXPECT_EQ(decodeText(QStringLiteral("2026-03-01T12:00:05.000Z")), expected);
    EXPECT_EQ(decodeText(QStringLiteral("2026-03-01T12:00:05.250Z")), expected.addMSecs(250));
    // A single fraction digit is a decimal fraction, so .5 means 500 ms, not 5 ms.
    EXPECT_EQ(decodeText(QStringLiteral("2026-03-01T12:00:05.5Z")), expected.addMSecs(500));
    // The offset is subtracted: 13:30:05 at +01:30 is 12:00:05 UTC.
    EXPECT_EQ(decodeText(QStringLiteral("2026-03-01T13:30:05+01:30")), expected);
    // A negative offset is added back: 10:00:05 at -02:00 is 12:00:05 UTC.
    EXPECT_EQ(decodeText(QStringLiteral("2026-03-01T10:00:05.000-02:00")), expected);
}

TEST(VeldaneJSONTest, DatesAreWrittenWithThreeFractionalDigitsInUtc) {
    EXPECT_EQ(VeldaneJSON::encodeDate(decodeText(QStringLiteral("2026-03-01T12:00:05Z"))).toString(),
              QStringLiteral("2026-03-01T12:00:05.000Z"));
    // Output is converted to UTC and keeps the milliseconds: 13:00:05.123 at +01:00 is written as
    // 12:00:05.123Z.
    EXPECT_EQ(VeldaneJSON::encodeDate(decodeText(QStringLiteral("2026-03-01T13:00:05.123+01:00"))).toString(),
              QStringLiteral("2026-03-01T12:00:05.123Z"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The round trip succeeds only if encoding keeps every millisecond that QDateTime carries.
    EXPECT_EQ(VeldaneJSON::decodeDate(VeldaneJSON::encodeDate(now)), now);
}

TEST(VeldaneJSONTest, UnreadableDatesFailAsCorruptedWithTheWholeText) {
    // In order, these are rejected for a space separator, a date only, no zone, month 13, a day
    // past the month's end, an offset without a colon, a dot with no digits, lower-case t and z,
    // trailing line breaks, and empty text.
    const QStringList bad = {
        QStringLiteral("2026-03-01 12:00:05Z"),
        QStringLiteral("2026-03-01"),
        QStringLiteral("2026-03-01T12:00:05"),
        QStringLiteral("2026-13-01T12:00:05Z"),
        QStringLiteral("2026-02-30T12:00:05Z"),
        QStringLiteral("2026-03-01T12:00:05+0100"),
        QStringLiteral("2026-03-01T12:00:05.Z"),
        QStringLiteral("2026-03-01t12:00:05z"),
        // Anchored at the true end: a line break after the time is not a time.
        QStringLiteral("2026-03-01T12:00:05Z\n"),
        QStringLiteral("2026-03-01T12:00:05.250Z\n"),
        QStringLiteral(""),
    };
    for (const QString& text : bad) {
        QString description;
        EXPECT_EQ(failureOf(QJsonValue(text), &description), Kind::dataCorrupted) << text.toStdString();
        // The error description repeats the whole rejected text verbatim.
        EXPECT_EQ(description, QStringLiteral("Bad ISO 8601 date: ") + text);
    }
}

TEST(VeldaneJSONTest, NonTextDatesAreTypeMismatches) {
    // Numbers and booleans are not converted to dates; they fail as typeMismatch.
    EXPECT_EQ(failureOf(QJsonValue(1772366405)), Kind::typeMismatch);
    EXPECT_EQ(failureOf(QJsonValue(true)), Kind::typeMismatch);
}

TEST(VeldaneJSONTest, MissingNullAndWrongTypeAreTold) {
    const QJsonObject object{{QStringLiteral("n"), QJsonValue::Null}, {QStringLiteral("s"), 3}};
    // Returns invalidValue when nothing throws; every expectation names another kind, so that case
    // counts as a failure.
    auto kindOf = [&](auto read) {
        try {
            read();
        } catch (const VeldaneJSON::Error& error) {
            return error.kind();
        }
        return Kind::invalidValue;
    };
    // The required reader separates the three failures: a missing key, a null value and a
    // non-string value.
    EXPECT_EQ(kindOf([&] { VeldaneJSON::requiredString(object, QStringLiteral("x")); }), Kind::keyNotFound);
    EXPECT_EQ(kindOf([&] { VeldaneJSON::requiredString(object, QStringLiteral("n")); }), Kind::valueNotFound);
    EXPECT_EQ(kindOf([&] { VeldaneJSON::requiredString(object, QStringLiteral("s")); }), Kind::typeMismatch);
    // The optional readers map both a missing key and a null to nullopt, but a wrong type still
    // throws.
    EXPECT_EQ(VeldaneJSON::optionalString(object, QStringLiteral("x")), std::nullopt);
    EXPECT_EQ(VeldaneJSON::optionalString(object, QStringLiteral("n")), std::nullopt);
    EXPECT_EQ(VeldaneJSON::optionalBool(object, QStringLiteral("x")), std::nullopt);
    EXPECT_EQ(VeldaneJSON::optionalBool(object, QStringLiteral("n")), std::nullopt);
    EXPECT_EQ(kindOf([&] { VeldaneJSON::optionalBool(object, QStringLiteral("s")); }), Kind::typeMismatch);
    // Text that is not valid JSON fails as dataCorrupted.
    EXPECT_EQ(kindOf([] { VeldaneJSON::parse("{not json"); }), Kind::dataCorrupted);
}

TEST(VeldaneJSONTest, IntegersMustBeWhole) {
    const QJsonObject object = VeldaneJSON::parse(R"({"a":3600,"b":1.5,"c":"3"})").toObject();
    EXPECT_EQ(VeldaneJSON::optionalInteger(object, QStringLiteral("a")), 3600);
    // Neither a fractional number nor a numeric string is coerced to an integer; both throw.
    EXPECT_THROW(VeldaneJSON::optionalInteger(object, QStringLiteral("b")), VeldaneJSON::Error);
    EXPECT_THROW(VeldaneJSON::optionalInteger(object, QStringLiteral("c")), VeldaneJSON::Error);
}

} // namespace
