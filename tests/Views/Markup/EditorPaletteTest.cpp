/*
 * Checks the editor's fixed colours against a table of expected red, green and blue fractions.
 * Each accessor must also give full alpha and return the same object on every call. The first
 * eight rows must form the preset list in order, and two accessors must share an object with
 * others. A read from a second thread must get the object the main thread sees. The one table
 * drives both the component test and the preset-order test, so its row order matters.
 */
#include "Views/Markup/EditorPalette.h"

#include <QThread>
#include <gtest/gtest.h>

#include <functional>

namespace {

// One expected colour: the accessor under test and its components as fractions from 0 to 1.
struct ColourRow {
    const char* name;
    // A function pointer, so each row calls the real accessor and the tests can compare returned
    // addresses, not just values.
    const QColor& (*get)();
    float red;
    float green;
    float blue;
};

// The first eight rows must stay in the order allColors() returns them, because the preset test
// pairs them by index.
const ColourRow kColours[] = {
    {"red", EditorPalette::red, 1.0f, 0.231f, 0.188f},
    {"orange", EditorPalette::orange, 1.0f, 0.584f, 0.0f},
    {"yellow", EditorPalette::yellow, 1.0f, 0.8f, 0.0f},
    {"green", EditorPalette::green, 0.204f, 0.78f, 0.349f},
    {"blue", EditorPalette::blue, 0.0f, 0.478f, 1.0f},
    {"purple", EditorPalette::purple, 0.686f, 0.322f, 0.871f},
    {"white", EditorPalette::white, 1.0f, 1.0f, 1.0f},
    {"black", EditorPalette::black, 0.0f, 0.0f, 0.0f},
    {"chromeBackground", EditorPalette::chromeBackground, 0.085f, 0.089f, 0.102f},
    {"chromeSidebarBackground", EditorPalette::chromeSidebarBackground, 0.112f, 0.118f, 0.132f},
    {"chromeBarBackground", EditorPalette::chromeBarBackground, 0.125f, 0.131f, 0.147f},
    {"chromeControlFill", EditorPalette::chromeControlFill, 0.185f, 0.195f, 0.22f},
    {"chromeControlBorder", EditorPalette::chromeControlBorder, 0.29f, 0.306f, 0.341f},
    {"chromeDivider", EditorPalette::chromeDivider, 0.222f, 0.232f, 0.258f},
    {"chromePrimaryText", EditorPalette::chromePrimaryText, 0.965f, 0.97f, 0.98f},
    {"chromeSecondaryText", EditorPalette::chromeSecondaryText, 0.735f, 0.756f, 0.796f},
    {"chromeSelectionFill", EditorPalette::chromeSelectionFill, 0.125f, 0.28f, 0.485f},
    {"chromeSelectionBorder", EditorPalette::chromeSelectionBorder, 0.28f, 0.525f, 0.885f},
    {"chromePrimaryActionFill", EditorPalette::chromePrimaryActionFill, 0.0f, 0.478f, 1.0f},
    {"chromePrimaryActionPressed", EditorPalette::chromePrimaryActionPressed, 0.0f, 0.4f, 0.855f},
};

TEST(EditorPaletteTest, EveryColourHasItsComponentsAndIsOpaque) {
    for (const ColourRow& row : kColours) {
        SCOPED_TRACE(row.name);
        const QColor& colour = row.get();
        // QColor keeps each channel as a 16-bit integer, so a fraction comes back only to within
        // about 1/65535; the 1e-4 tolerance covers that rounding.
        EXPECT_NEAR(colour.redF(), row.red, 1e-4);
        EXPECT_NEAR(colour.greenF(), row.green, 1e-4);
        EXPECT_NEAR(colour.blueF(), row.blue, 1e-4);
        EXPECT_EQ(colour.alphaF(), 1.0f);
        // Equal addresses show that the accessor hands out a reference to one stored colour rather
        // than building a new one per call.
        EXPECT_EQ(&row.get(), &colour) << "a second read must give the same object";
    }
}

TEST(EditorPaletteTest, PresetsAreTheNamedColoursInPaletteOrder) {
    const auto& presets = EditorPalette::allColors();
    // Only the eight named colours are presets; the chrome rows after them in the table are not.
    ASSERT_EQ(presets.size(), 8u);
    for (size_t i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(&presets[i].get(), &kColours[i].get()) << kColours[i].name;
    }
    EXPECT_EQ(&presets.front().get(), &EditorPalette::red());
    EXPECT_EQ(&presets.back().get(), &EditorPalette::black());
    EXPECT_EQ(&EditorPalette::defaultColor(), &EditorPalette::red());
    EXPECT_EQ(&EditorPalette::chromePrimaryActionFill(), &EditorPalette::blue());
}

TEST(EditorPaletteTest, AReadFromAnotherThreadGetsTheSameObject) {
    const QColor* fromWorker = nullptr;
    // The address is written on the new thread and read here only after wait() has returned, which
    // orders the two accesses.
    QThread* worker = QThread::create([&] { fromWorker = &EditorPalette::chromeDivider(); });
    worker->start();
    // Ten seconds bounds a hang on the worker; a false here stops the test before the pointer is
    // read.
    ASSERT_TRUE(worker->wait(10000));
    delete worker;
    EXPECT_EQ(fromWorker, &EditorPalette::chromeDivider());
}

} // namespace
