/*
 * Checks that StoredSession reads its camelCase JSON, with and without fractional seconds, and
 * writes every time back with millisecond fractions. It also checks that an absent or null refresh
 * token stays out of the output, that any missing required key throws VeldaneJSON::Error, and that
 * expiry is inclusive. Each test decodes the shared kStored text on its own, so no state passes
 * between tests.
 */
#include "VeldaneAccount/StoredSession.h"
#include "VeldaneAccount/VeldaneJSON.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// The text has no refreshToken key, and only issuedAt carries a fraction, so one decode exercises
// both time forms and the absent-token path.
const QByteArray kStored = R"({"vas":"v","expiresAt":"2026-03-01T12:00:00Z",
    "account":{"veldane_account_id":"va_1","email_primary":"a@b.c"},
    "appSlug":"quillshot","issuedAt":"2026-02-01T09:30:00.125Z"})";

TEST(StoredSessionTest, ReadsPlainTimesAndWritesThemWithFractions) {
    const auto session = VeldaneJSON::decode<StoredSession>(kStored);
    EXPECT_EQ(session.refreshToken(), std::nullopt);
    EXPECT_EQ(session.account().veldaneAccountId().raw(), QStringLiteral("va_1"));
    const QJsonObject written = QJsonDocument::fromJson(VeldaneJSON::encode(session)).object();
    // A whole-second time comes back with three zero fraction digits; issuedAt's .125 is written
    // unchanged.
    EXPECT_EQ(written.value(QStringLiteral("expiresAt")).toString(),
              QStringLiteral("2026-03-01T12:00:00.000Z"));
    EXPECT_EQ(written.value(QStringLiteral("issuedAt")).toString(),
              QStringLiteral("2026-02-01T09:30:00.125Z"));
    EXPECT_FALSE(written.contains(QStringLiteral("refreshToken")));
    // The nested account keeps its own snake_case keys.
    EXPECT_TRUE(
        written.value(QStringLiteral("account")).toObject().contains(QStringLiteral("email_primary")));
    // Decoding the encoded bytes must give an equal session, so adding fractions on write loses
    // nothing.
    EXPECT_EQ(VeldaneJSON::decode<StoredSession>(VeldaneJSON::encode(session)), session);
}

TEST(StoredSessionTest, NullRefreshTokenIsAbsentAndRequiredKeysAreRequired) {
    QJsonObject object = QJsonDocument::fromJson(kStored).object();
    object.insert(QStringLiteral("refreshToken"), QJsonValue::Null);
    EXPECT_EQ(StoredSession::fromJSON(object).refreshToken(), std::nullopt);
    object.insert(QStringLiteral("refreshToken"), QStringLiteral("r"));
    EXPECT_EQ(StoredSession::fromJSON(object).refreshToken(), QStringLiteral("r"));
    // Each required key is removed from a copy of an otherwise valid object, and the key is
    // streamed so a failure names the case.
    for (const char* key : {"vas", "expiresAt", "account", "appSlug", "issuedAt"}) {
        QJsonObject missing = object;
        missing.remove(QString::fromLatin1(key));
        EXPECT_THROW(StoredSession::fromJSON(missing), VeldaneJSON::Error) << key;
    }
}

// Expiry is inclusive: one millisecond before the stored instant is still valid, and the instant
// itself already counts as expired.
TEST(StoredSessionTest, ExpiredAtTheExactMomentWithoutMargin) {
    const auto session = VeldaneJSON::decode<StoredSession>(kStored);
    const QDateTime expiry = session.expiresAt();
    EXPECT_FALSE(session.isExpired(expiry.addMSecs(-1)));
    EXPECT_TRUE(session.isExpired(expiry));
    EXPECT_TRUE(session.isExpired(expiry.addSecs(1)));
    EXPECT_TRUE(session.isExpired());
}

} // namespace
