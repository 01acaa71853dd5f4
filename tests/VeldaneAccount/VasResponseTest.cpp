/*
 * Checks VasResponse decoding of the service's snake_case body. Every field is read, optional
 * fields are absent when missing or null, and unknown keys are ignored and never re-encoded. A
 * required field that fails is reported through VeldaneJSON::Error with its kind and key. fullBody
 * supplies a complete valid body that each test edits before decoding, and failureOf turns a
 * thrown error into its kind. The nested LibVersionPolicy gets the same absent-versus-present
 * checks.
 */
#include "VeldaneAccount/VasResponse.h"
#include "VeldaneAccount/VeldaneJSON.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

using Kind = VeldaneJSON::Error::Kind;

// unknown_key shows that extra keys neither fail the decode nor survive encoding.
QJsonObject fullBody() {
    return VeldaneJSON::parse(R"({
        "ok": true, "vas": "vas-token", "session_token": "st", "refresh_token": "rt", "expires_in": 3600,
        "expires_at": "2026-03-01T12:00:00Z", "veldane_account_id": "va_1", "email": "a@b.c",
        "app_slug": "quillshot", "platform": "linux", "app_data_token": "adt",
        "app_data_token_expires_at": "2026-03-01T13:00:00.500Z",
        "veldane_lib_version": {"minVersion": "1.2", "currentVersion": "1.5", "replacement": "https://x/y",
                                "reason": "old", "expires": "2026-06-01T00:00:00Z"},
        "unknown_key": [1, 2, 3]
    })")
        .toObject();
}

VasResponse decode(const QJsonObject& object) {
    return VasResponse::fromJSON(object);
}

// Only VeldaneJSON::Error is caught. A decode that succeeds is itself a test failure, and
// invalidValue is returned only so the caller's comparison has a value.
Kind failureOf(const QJsonObject& object, QString* key = nullptr) {
    try {
        decode(object);
    } catch (const VeldaneJSON::Error& error) {
        // Passing no pointer skips capturing the failing key.
        if (key) {
            *key = error.key();
        }
        return error.kind();
    }
    ADD_FAILURE() << "decoded";
    return Kind::invalidValue;
}

TEST(VasResponseTest, DecodesEveryField) {
    const VasResponse response = decode(fullBody());
    EXPECT_TRUE(response.ok());
    EXPECT_EQ(response.vas(), QStringLiteral("vas-token"));
    EXPECT_EQ(response.sessionToken(), QStringLiteral("st"));
    EXPECT_EQ(response.refreshToken(), QStringLiteral("rt"));
    EXPECT_EQ(response.expiresIn(), 3600);
    EXPECT_EQ(response.expiresAt(), QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(response.veldaneAccountId(), VeldaneAccountID(QStringLiteral("va_1")));
    EXPECT_EQ(response.email(), QStringLiteral("a@b.c"));
    EXPECT_EQ(response.appSlug(), QStringLiteral("quillshot"));
    EXPECT_EQ(response.platform(), QStringLiteral("linux"));
    EXPECT_EQ(response.appDataToken(), QStringLiteral("adt"));
    EXPECT_EQ(response.appDataTokenExpiresAt(), QDateTime(QDate(2026, 3, 1), QTime(13, 0, 0, 500), Qt::UTC));
    EXPECT_EQ(response.libVersionPolicy(),
              LibVersionPolicy(QStringLiteral("1.2"), QStringLiteral("1.5"), QStringLiteral("https://x/y"),
                               QStringLiteral("old"), QDateTime(QDate(2026, 6, 1), QTime(0, 0), Qt::UTC)));
}

TEST(VasResponseTest, EncodingRoundTripsAndWritesFractionalTimes) {
    const VasResponse response = decode(fullBody());
    const QByteArray encoded = VeldaneJSON::encode(response);
    EXPECT_EQ(VeldaneJSON::decode<VasResponse>(encoded), response);
    const QJsonObject written = QJsonDocument::fromJson(encoded).object();
    EXPECT_EQ(written.value(QStringLiteral("expires_at")).toString(),
              QStringLiteral("2026-03-01T12:00:00.000Z"));
    // Unknown keys are not stored, so the encoded body cannot contain them.
    EXPECT_FALSE(written.contains(QStringLiteral("unknown_key")));
}

TEST(VasResponseTest, OptionalFieldsMissingOrNullAreAbsentAndLeftOut) {
    QJsonObject body = fullBody();
    for (const char* key : {"session_token", "expires_in", "platform", "app_data_token",
                            "app_data_token_expires_at", "veldane_lib_version"}) {
        body.remove(QString::fromLatin1(key));
    }
    // A null refresh_token is meant to read the same as a missing one.
    body.insert(QStringLiteral("refresh_token"), QJsonValue::Null);
    const VasResponse response = decode(body);
    EXPECT_EQ(response.refreshToken(), std::nullopt);
    EXPECT_EQ(response.sessionToken(), std::nullopt);
    EXPECT_EQ(response.libVersionPolicy(), std::nullopt);
    const QJsonObject written = response.toJSON().toObject();
    // QJsonObject keeps its keys sorted, so this ordered list states that exactly the six required
    // keys were written and nothing optional.
    EXPECT_EQ(written.keys(), (QStringList{QStringLiteral("app_slug"), QStringLiteral("email"),
                                           QStringLiteral("expires_at"), QStringLiteral("ok"),
                                           QStringLiteral("vas"), QStringLiteral("veldane_account_id")}));
}

TEST(VasResponseTest, RequiredFieldFailuresNameTheirKind) {
    struct Case {
        const char* key;
        QJsonValue value; // Undefined removes the key
        Kind kind;
    };
    // Missing key gives keyNotFound, null gives valueNotFound, and a value of the wrong JSON type
    // gives typeMismatch, even a string that spells a bool or number. A time string with a space
    // instead of T gives dataCorrupted. expires_in is optional, yet a wrongly typed value still
    // fails.
    const std::vector<Case> cases = {
        {"expires_at", QJsonValue::Undefined, Kind::keyNotFound},
        {"vas", QJsonValue::Null, Kind::valueNotFound},
        {"ok", QStringLiteral("true"), Kind::typeMismatch},
        {"veldane_account_id", 12, Kind::typeMismatch},
        {"expires_at", QStringLiteral("2026-03-01 12:00:00Z"), Kind::dataCorrupted},
        {"expires_in", QStringLiteral("3600"), Kind::typeMismatch},
    };
    for (const auto& c : cases) {
        QJsonObject body = fullBody();
        const QString key = QString::fromLatin1(c.key);
        if (c.value.isUndefined()) {
            body.remove(key);
        } else {
            body.insert(key, c.value);
        }
        QString failedKey;
        EXPECT_EQ(failureOf(body, &failedKey), c.kind) << c.key;
        // The reported key must be exactly the one this case edited.
        EXPECT_EQ(failedKey, key);
    }
}

// Two faults are planted, a missing email and a numeric vas. Getting vas back shows that vas is
// read before email and that decoding stops at the first error.
TEST(VasResponseTest, KeysAreReadInOrderAndTheFirstFailureWins) {
    QJsonObject body = fullBody();
    body.remove(QStringLiteral("email"));
    body.insert(QStringLiteral("vas"), 5);
    QString key;
    EXPECT_EQ(failureOf(body, &key), Kind::typeMismatch);
    EXPECT_EQ(key, QStringLiteral("vas"));
}

// An empty policy object yields a policy with every field absent, not an absent policy.
TEST(VasResponseTest, EmptyPolicyObjectHasEveryFieldAbsent) {
    QJsonObject body = fullBody();
    body.insert(QStringLiteral("veldane_lib_version"), QJsonObject());
    EXPECT_EQ(decode(body).libVersionPolicy(), LibVersionPolicy());
}

TEST(VasResponseTest, PolicyNullFieldsAndEquality) {
    const auto policy = LibVersionPolicy::fromJSON(VeldaneJSON::parse(
        R"({"minVersion":null,"currentVersion":"2.0","expires":"2026-01-01T00:00:00.000Z"})"));
    EXPECT_EQ(policy.minVersion(), std::nullopt);
    EXPECT_EQ(policy.currentVersion(), QStringLiteral("2.0"));
    // The null minVersion is left out of the compact output, and expires keeps its millisecond
    // fraction.
    EXPECT_EQ(VeldaneJSON::write(policy.toJSON()),
              QByteArray(R"({"currentVersion":"2.0","expires":"2026-01-01T00:00:00.000Z"})"));
    // A field present with an empty value is not equal to the same field absent.
    EXPECT_NE(LibVersionPolicy(QStringLiteral("")), LibVersionPolicy());
}

} // namespace
