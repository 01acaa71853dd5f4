/*
 * Checks how single cloud screenshot records and whole pages decode from JSON. Each optional field
 * falls back to a default when it is missing, null or of another type, and only a missing or
 * non-string id is fatal. One bad record fails its whole page. Also fixes the cache key's form and
 * reads capturedAt as milliseconds since the epoch.
 */
#include "Models/CloudScreenshotPage.h"
#include "Services/CloudDecodingError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

CloudScreenshot decode(const char* json)
{
    return CloudScreenshot::fromJson(QJsonDocument::fromJson(json).object());
}

TEST(CloudScreenshotTest, FieldsTakeTheirDefaultsWhenMissingNullOrOfAnotherType)
{
    // updatedAt falls back to capturedAt when absent or not a number, as rows c and e show. A
    // numeric string "12" and a fractional 7.5 both give 0, while 12.0 gives 12.
    const struct {
        const char* json;
        CloudScreenshot expected;
    } cases[] = {
        {R"({"id":"a","fileName":"Shot.png","width":1920,"height":1080,"format":"jpeg","capturedAt":1741381503123,"updatedAt":1741381600000})",
         {QStringLiteral("a"), QStringLiteral("Shot.png"), 1920, 1080, QStringLiteral("jpeg"), 1741381503123,
          1741381600000}},
        {R"({"id":"b"})",
         {QStringLiteral("b"), QStringLiteral("Screenshot"), 0, 0, QStringLiteral("png"), 0, 0}},
        {R"({"id":"c","capturedAt":5})",
         {QStringLiteral("c"), QStringLiteral("Screenshot"), 0, 0, QStringLiteral("png"), 5, 5}},
        {R"({"id":"d","fileName":null,"width":"12","height":7.5,"format":3,"capturedAt":"5","updatedAt":null})",
         {QStringLiteral("d"), QStringLiteral("Screenshot"), 0, 0, QStringLiteral("png"), 0, 0}},
        {R"({"id":"e","width":12.0,"capturedAt":9,"updatedAt":true})",
         {QStringLiteral("e"), QStringLiteral("Screenshot"), 12, 0, QStringLiteral("png"), 9, 9}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.json), c.expected) << c.json;
    }
}

TEST(CloudScreenshotTest, TheIdIsRequired)
{
    for (const char* json : {R"({})", R"({"id":null})", R"({"id":7})"}) {
        EXPECT_THROW(decode(json), CloudDecodingError) << json;
    }
    // A JSON value that is not an object is refused as well.
    EXPECT_THROW(CloudScreenshot::fromJson(QJsonValue(QStringLiteral("a"))), CloudDecodingError);
}

TEST(CloudScreenshotTest, TheCacheKeyChangesWithTheImageAndTheDateIsInSeconds)
{
    const CloudScreenshot shot = decode(R"({"id":"a","capturedAt":1741381503123,"updatedAt":1741381600000})");
    // The key joins the id and updatedAt with a bar, so a replaced image gets a new key.
    EXPECT_EQ(shot.cacheKey(), QStringLiteral("a|1741381600000"));
    EXPECT_EQ(shot.capturedDate(), QDateTime::fromMSecsSinceEpoch(1741381503123, QTimeZone::utc()));
}

TEST(CloudScreenshotPageTest, APageFailsAsAWholeOrDecodesEveryRecord)
{
    const CloudScreenshotPage page = CloudScreenshotPage::decode(
        R"({"screenshots":[{"id":"a"},{"id":"b","width":"wide"}],"cursor":"next+2&="})");
    ASSERT_EQ(page.screenshots.size(), 2);
    // An unusable width in one record falls back to 0 without failing the page.
    EXPECT_EQ(page.screenshots[1].width, 0);
    // The cursor is kept exactly as sent, symbols and all.
    EXPECT_EQ(page.cursor, QStringLiteral("next+2&="));

    EXPECT_FALSE(CloudScreenshotPage::decode(R"({"screenshots":[]})").cursor);
    EXPECT_FALSE(CloudScreenshotPage::decode(R"({"screenshots":[],"cursor":null})").cursor);
    // Fails the whole page for: a record lacking an id, a non-string cursor, a missing or
    // non-array screenshots field, a top-level array, or text that is not JSON.
    for (const char* body :
         {R"({"screenshots":[{"id":"a"},{"fileName":"b"}]})", R"({"screenshots":[],"cursor":2})",
          R"({"cursor":"x"})", R"({"screenshots":{}})", R"([])", "not json"}) {
        EXPECT_THROW(CloudScreenshotPage::decode(body), CloudDecodingError) << body;
    }
}

} // namespace
