/*
 * Checks VeldaneAccountID's strict form check, that decoding accepts any bare JSON string as the
 * ID without checking its form, and the fixed order and raw texts of the providers. It also checks
 * how a missing, null or listed providers key decodes, and that equality and hashing treat
 * provider order and an absent versus empty list as significant. Every JSON case goes through the
 * local decode helper, so a VeldaneJSON::Error thrown by decoding reaches the test unchanged.
 */
#include "VeldaneAccount/VeldaneAccount.h"
#include "VeldaneAccount/VeldaneJSON.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

// The 7 opening the third hex group is the version digit and the 8 opening the fourth is the
// variant digit; each malformed case below changes exactly one part of this string.
const QString kWellFormed = QStringLiteral("va_0190a6e2-3b4c-7d5e-8f60-123456789abc");

VeldaneAccount decode(const QByteArray& json) {
    return VeldaneJSON::decode<VeldaneAccount>(json);
}

TEST(VeldaneAccountTest, IdentifierFormCheck) {
    EXPECT_TRUE(VeldaneAccountID(kWellFormed).isWellFormed());
    // Upper-casing also turns the prefix into VA_, so the replace puts va_ back and only the hex
    // digits differ; the unlabelled entry adds a 37th character after the prefix, so the check is
    // on exact length.
    const QStringList malformed = {
        kWellFormed.toUpper().replace(QStringLiteral("VA_"), QStringLiteral("va_")), // upper-case hex
        QStringLiteral("va_0190a6e2-3b4c-4d5e-8f60-123456789abc"),                   // version 4
        QStringLiteral("va_0190a6e2-3b4c-7d5e-cf60-123456789abc"),                   // wrong variant
        kWellFormed.mid(3),                                                          // no prefix
        kWellFormed + QStringLiteral("0"),
        kWellFormed + QStringLiteral("\n"), // trailing line break
    };
    for (const QString& raw : malformed) {
        // Streaming the raw text names the failing case in the test output.
        EXPECT_FALSE(VeldaneAccountID(raw).isWellFormed()) << raw.toStdString();
    }
}

TEST(VeldaneAccountTest, IdentifierIsABareJSONString) {
    // Decoding does not apply isWellFormed, and description() returns the raw text exactly as it
    // was read.
    const auto account = decode(R"({"veldane_account_id":"anything goes","email_primary":"a@b.c"})");
    EXPECT_EQ(account.veldaneAccountId().description(), QStringLiteral("anything goes"));
    // The ID must be a plain JSON string, so an object wrapping the text is rejected.
    EXPECT_THROW(decode(R"({"veldane_account_id":{"raw":"va_1"},"email_primary":"a@b.c"})"),
                 VeldaneJSON::Error);
    // The written text is compact with keys in sorted order, so email_primary comes before
    // veldane_account_id whatever order they were read in.
    EXPECT_EQ(VeldaneJSON::write(account.toJSON()),
              QByteArray(R"({"email_primary":"a@b.c","veldane_account_id":"anything goes"})"));
}

TEST(VeldaneAccountTest, ProviderRawTextsInOrder) {
    QStringList raws;
    for (const auto provider : allVeldaneProviders()) {
        raws.append(rawValue(provider));
    }
    // allVeldaneProviders yields this exact order, and each rawValue is the text that appears in
    // the JSON providers list.
    EXPECT_EQ(raws, (QStringList{QStringLiteral("password"), QStringLiteral("email-link"),
                                 QStringLiteral("google.com"), QStringLiteral("apple.com"),
                                 QStringLiteral("passkey")}));
    EXPECT_EQ(veldaneProviderFromRawValue(QStringLiteral("google.com")), VeldaneProvider::google);
    // Lookup needs an exact match, so a prefix of a raw value gives nullopt.
    EXPECT_EQ(veldaneProviderFromRawValue(QStringLiteral("google")), std::nullopt);
}

TEST(VeldaneAccountTest, ProvidersMissingNullOrListed) {
    // A missing key and an explicit null both give nullopt, which is distinct from an empty list.
    EXPECT_EQ(decode(R"({"veldane_account_id":"va_1","email_primary":"a@b.c"})").providers(), std::nullopt);
    EXPECT_EQ(decode(R"({"veldane_account_id":"va_1","email_primary":"a@b.c","providers":null})").providers(),
              std::nullopt);
    const auto account = decode(
        R"({"veldane_account_id":"va_1","email_primary":"a@b.c","providers":["apple.com","email-link"]})");
    // The list keeps the JSON array's order rather than the provider enum order.
    EXPECT_EQ(account.providers(),
              (QList<VeldaneProvider>{VeldaneProvider::apple, VeldaneProvider::emailLink}));
    // The round trip through encode must give back an equal account, providers included.
    EXPECT_EQ(decode(VeldaneJSON::encode(account)), account);
}

TEST(VeldaneAccountTest, UnknownProviderFailsTheWholeAccount) {
    try {
        // One unknown entry fails the whole decode with dataCorrupted instead of being dropped, so
        // FAIL is reached only if decode returns.
        decode(
            R"({"veldane_account_id":"va_1","email_primary":"a@b.c","providers":["google.com","github.com"]})");
        FAIL() << "decoded";
    } catch (const VeldaneJSON::Error& error) {
        EXPECT_EQ(error.kind(), VeldaneJSON::Error::Kind::dataCorrupted);
    }
}

TEST(VeldaneAccountTest, EqualityAndHashingFollowProviderOrder) {
    const VeldaneAccountID id(kWellFormed);
    const VeldaneAccount a(id, QStringLiteral("a@b.c"),
                           QList{VeldaneProvider::google, VeldaneProvider::apple});
    const VeldaneAccount b(id, QStringLiteral("a@b.c"),
                           QList{VeldaneProvider::apple, VeldaneProvider::google});
    const VeldaneAccount none(id, QStringLiteral("a@b.c"));
    const VeldaneAccount empty(id, QStringLiteral("a@b.c"), QList<VeldaneProvider>{});
    // The same providers in a different order are unequal.
    EXPECT_NE(a, b);
    // An account without providers differs from one with an empty list.
    EXPECT_NE(none, empty);
    EXPECT_EQ(a, VeldaneAccount(id, QStringLiteral("a@b.c"),
                                QList{VeldaneProvider::google, VeldaneProvider::apple}));
    EXPECT_EQ(qHash(a), qHash(VeldaneAccount(a)));
    // Five entries with a repeated a leave four distinct values: a, b, none and empty.
    const QSet<VeldaneAccount> set{a, b, none, empty, a};
    EXPECT_EQ(set.size(), 4);
}

} // namespace
