/*
 * Checks that each strict date reader accepts one valid sample but refuses that same sample with a
 * trailing line break, space or letter, or with a leading line break.
 */
#include "VeldaneAccount/Internal/DateFormats.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using DateFormats::Fraction;

// Pairs a reader under test with one text it must accept. The lambdas in the test wrap the
// two-argument internet date reader so that all four readers share this one signature.
struct Reader {
    const char* name;
    std::function<std::optional<QDateTime>(const QString&)> parse;
    QString valid;
};

// Each strict reader takes its form exactly, and nothing after it: not even a line break, which a
// pattern anchored with "$" would let through.
TEST(DateFormatsTest, StrictReadersRejectAnythingAfterTheForm)
{
    const QList<Reader> readers{
        {"with fraction",
         [](const QString& text) { return DateFormats::parseInternetDateTime(text, Fraction::required); },
         QStringLiteral("2026-03-01T12:00:00.250Z")},
        {"without fraction",
         [](const QString& text) { return DateFormats::parseInternetDateTime(text, Fraction::forbidden); },
         QStringLiteral("2026-03-01T12:00:00+01:00")},
        {"plain date", DateFormats::parsePlainDate, QStringLiteral("2026-03-01")},
        {"HTTP date", DateFormats::parseHTTPDate, QStringLiteral("Sun, 01 Mar 2026 12:00:00 GMT")},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        EXPECT_TRUE(reader.parse(reader.valid));
        for (const QString& suffix :
             {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral(" "), QStringLiteral("x")}) {
            EXPECT_FALSE(reader.parse(reader.valid + suffix)) << suffix.toStdString();
        }
        // A leading line break must fail too, so each reader is anchored at the start of the text
        // as well as at its end.
        EXPECT_FALSE(reader.parse(QStringLiteral("\n") + reader.valid));
    }
}

} // namespace
