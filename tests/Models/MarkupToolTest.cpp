/*
 * Checks the markup-tool table against a fixed expected list in palette order. For each tool it
 * checks its position in allMarkupTools, its raw string, display name and symbol name, and that
 * parsing the raw string gives the same tool back. It also checks that unknown or slightly altered
 * raw strings parse to nothing. Line thicknesses and text font sizes must accept only their exact
 * listed raw values.
 */
#include "Models/MarkupTool.h"
#include "Models/LineThickness.h"
#include "Models/TextFontSize.h"

#include <gtest/gtest.h>

namespace {

// One expected row per tool: raw must round-trip through markupToolFromRawValue, name is what
// displayName returns, and symbol is what systemImage returns.
struct ToolRow {
    MarkupTool tool;
    const char* raw;
    const char* name;
    const char* symbol;
};

// In palette order.
const ToolRow kTools[] = {
    {MarkupTool::select, "select", "Select", "cursorarrow"},
    {MarkupTool::pen, "pen", "Pen", "pencil.tip"},
    {MarkupTool::highlighter, "highlighter", "Highlighter", "highlighter"},
    {MarkupTool::eraser, "eraser", "Eraser", "eraser"},
    {MarkupTool::arrow, "arrow", "Arrow", "arrow.up.right"},
    {MarkupTool::rectangle, "rectangle", "Rectangle", "rectangle"},
    {MarkupTool::ellipse, "ellipse", "Ellipse", "circle"},
    {MarkupTool::text, "text", "Text", "textformat"},
    {MarkupTool::blur, "blur", "Blur", "square.on.square.squareshape.controlhandles"},
    {MarkupTool::crop, "crop", "Crop", "crop"},
};

TEST(MarkupToolTest, TableInPaletteOrderRoundTripsThroughRawValue) {
    // Checked first so the indexed loop cannot read past the end of either list; a tool added to
    // allMarkupTools without a row fails here.
    ASSERT_EQ(allMarkupTools.size(), std::size(kTools));
    for (size_t i = 0; i < std::size(kTools); ++i) {
        const ToolRow& row = kTools[i];
        // Labels every failure in this pass with the row's raw string, so a broken row can be told
        // apart from the others.
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allMarkupTools[i], row.tool);
        EXPECT_EQ(rawValue(row.tool), QLatin1String(row.raw));
        EXPECT_EQ(displayName(row.tool), QLatin1String(row.name));
        EXPECT_EQ(systemImage(row.tool), QLatin1String(row.symbol));
        EXPECT_EQ(markupToolFromRawValue(QLatin1String(row.raw)), row.tool);
    }
}

TEST(MarkupToolTest, UnknownRawValuesBuildNothing) {
    // Parsing is exact: the empty string, wrong case ("Pen"), an unknown name and a trailing space
    // all give no tool rather than a nearest match.
    for (const char* raw : {"", "Pen", "lasso", "select "}) {
        EXPECT_FALSE(markupToolFromRawValue(QLatin1String(raw)).has_value()) << raw;
    }
}

TEST(MarkupToolTest, ThicknessesAndFontSizesAcceptOnlyTheirOwnValues) {
    EXPECT_EQ(rawValue(LineThickness::thin), 2);
    EXPECT_EQ(rawValue(LineThickness::medium), 4);
    EXPECT_EQ(rawValue(LineThickness::thick), 8);
    EXPECT_EQ(displayName(LineThickness::thin), QStringLiteral("Thin"));
    EXPECT_EQ(displayName(LineThickness::medium), QStringLiteral("Medium"));
    EXPECT_EQ(displayName(LineThickness::thick), QStringLiteral("Thick"));
    EXPECT_EQ(lineThicknessFromRawValue(4), LineThickness::medium);
    // Only exact raw values parse: 3.0, which lies between thin and medium, does not snap, and 4.5
    // is not rounded to medium.
    for (double raw : {0.0, 3.0, 4.5, 16.0}) {
        EXPECT_FALSE(lineThicknessFromRawValue(raw).has_value()) << raw;
    }

    // Expected raw sizes in the same order as allTextFontSizes; each one must also parse back to
    // the entry at the same index.
    const double sizes[] = {16, 24, 32, 48, 72};
    ASSERT_EQ(allTextFontSizes.size(), std::size(sizes));
    for (size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(rawValue(allTextFontSizes[i]), sizes[i]);
        EXPECT_EQ(textFontSizeFromRawValue(sizes[i]), allTextFontSizes[i]);
    }
    for (double raw : {0.0, 8.0, 20.0, 24.5}) {
        EXPECT_FALSE(textFontSizeFromRawValue(raw).has_value()) << raw;
    }
}

} // namespace
