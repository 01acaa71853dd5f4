/*
 * Table-driven tests for VeldaneDeprecationParser::parse, which turns a deprecation header into a
 * list of notices. They also cover notices(), which finds that header in an HTTP answer, and
 * Semver::compare. Each comparison case is checked in both orders.
 */
#include "VeldaneAccount/Internal/VeldaneDeprecationParser.h"
#include "VeldaneAccount/Internal/Semver.h"

#include <gtest/gtest.h>

namespace {

using Notice = VeldaneDeprecationNotice;
using Notices = QList<VeldaneDeprecationNotice>;

Notices parse(const char* header) {
    return VeldaneDeprecationParser::parse(QString::fromUtf8(header));
}

QDateTime utc(int y, int m, int d, int h = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC);
}

// Each header must give exactly the listed notices, so both their order and which entries get
// dropped matter.
TEST(VeldaneDeprecationParserTest, HeaderGrammar) {
    struct Case {
        const char* header;
        Notices expected;
    };
    // Entries are split on commas, even inside quotes, which leaves the reason "moved with its
    // quote. Kinds and keys ignore case. A client without a non-empty min-version is dropped, as
    // are unknown kinds and empty entries. Unknown keys are ignored, and for a repeated key the
    // last one wins. Expiry takes a date, or a date-time with Z or an offset, converted to UTC.
    // Fractional seconds, free text or an invalid replacement URL drop only that field. A value
    // keeps any later '=', as in 3.0=beta.
    const std::vector<Case> cases = {
        {"endpoint", {Notice::endpoint()}},
        {"Client;Min-Version=2.0", {Notice::client(QStringLiteral("2.0"))}},
        {"client; current=1.0", {}},
        {"client; min-version=2.0, endpoint; reason=moved",
         {Notice::client(QStringLiteral("2.0")),
          Notice::endpoint(std::nullopt, std::nullopt, QStringLiteral("moved"))}},
        {R"(endpoint; reason="moved, sorry", client)",
         {Notice::endpoint(std::nullopt, std::nullopt, QStringLiteral("\"moved"))}},
        {"endpoint; expires=2026-03-01", {Notice::endpoint(std::nullopt, utc(2026, 3, 1))}},
        {"endpoint; expires=2026-03-01T12:00:00Z", {Notice::endpoint(std::nullopt, utc(2026, 3, 1, 12))}},
        {"endpoint; expires=2026-03-01T14:00:00+02:00",
         {Notice::endpoint(std::nullopt, utc(2026, 3, 1, 12))}},
        {"endpoint; expires=2026-03-01T12:00:00.000Z", {Notice::endpoint()}},
        {"endpoint; expires=next spring", {Notice::endpoint()}},
        {"client; min-version=", {}},
        {"client; min-version", {}},
        {"client; min-version=  ; current=1", {}},
        {"endpoint; reason=a; reason=b", {Notice::endpoint(std::nullopt, std::nullopt, QStringLiteral("b"))}},
        {"client;==min-version = 3.0=beta ; current= 2.1 ;reason=Old Build",
         {Notice::client(QStringLiteral("3.0=beta"), QStringLiteral("2.1"), QStringLiteral("Old Build"))}},
        {"endpoint; replacement=https://id.example/v2/refresh",
         {Notice::endpoint(QUrl(QStringLiteral("https://id.example/v2/refresh")))}},
        {"endpoint; replacement=not an address", {Notice::endpoint()}},
        {"\tendpoint ,, ; , server; x=1, ENDPOINT; Unknown=1", {Notice::endpoint(), Notice::endpoint()}},
        {"", {}},
    };
    // Streams the header into the failure message, so the failing case can be named within the
    // loop.
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.header), c.expected) << c.header;
    }
}

// A default HTTPAnswer has no headers and yields no notices. The header name is matched whatever
// its case.
TEST(VeldaneDeprecationParserTest, NoticesComeFromTheHeaderWhateverItsCase) {
    HTTPAnswer answer;
    EXPECT_TRUE(VeldaneDeprecationParser::notices(answer).isEmpty());
    answer.headers = {{"veldane-DEPRECATION", "client; min-version=9"}};
    EXPECT_EQ(VeldaneDeprecationParser::notices(answer), Notices{Notice::client(QStringLiteral("9"))});
}

TEST(VeldaneDeprecationParserTest, VersionComparison) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Components compare as numbers: 2 < 10 and 1.10 > 1.9. Missing trailing components count as
    // zero. Empty components between dots are skipped. A component that isn't a plain signed
    // integer counts as zero, as with 3-beta, a1, " 1" or one too large, so 1.2.3-beta < 1.2.1.
    const std::vector<Case> cases = {
        {"2", "10", -1},
        {"1.0.0", "1", 0},
        {"", "0.0", 0},
        {"-1", "0", -1},
        {"1.2", "1.2.0", 0},
        {"1.10", "1.9", 1},
        {"1.2.3-beta", "1.2.1", -1},
        {"1..2", "1.2", 0},
        {"1.4.0", "1.4", 0},
        {"1.4.0", "1.4.1", -1},
        {"+2", "2", 0},
        {"a1", "0", 0},
        {" 1", "0", 0},
        {"99999999999999999999", "0", 0},
        {"2.0", "10.0", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Semver::compare(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected)
            << c.a << " vs " << c.b;
        // The reversed call must give the negated result, so each case also checks antisymmetry.
        EXPECT_EQ(Semver::compare(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -c.expected);
    }
}

} // namespace
