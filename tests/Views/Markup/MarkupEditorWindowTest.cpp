// The editor window offscreen: the palette's enablement and marks, the palette and a selected text
// with their undo steps, the bubble slider's single step, the actions bar's shortcuts and zoom
// controls, the Edit menu, the colour panel with its hex field, and the window controller's size,
// the question before a replacement, and its teardown.
#include "Models/AppSettings.h"
#include "Platform/FakeAppChrome.h"
#include "Platform/FakeSoundPlayer.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/PngEncoder.h"
#include "Platform/SymbolImage.h"
#include "Services/FileService.h"
#include "Views/Markup/CanvasView.h"
#include "Views/Markup/EditorPalette.h"
#include "Views/Markup/HexFieldAccessoryView.h"
#include "Views/Markup/MarkupActionsBarView.h"
#include "Views/Markup/MarkupColorPanelCoordinator.h"
#include "Views/Markup/MarkupEditorController.h"
#include "Views/Markup/MarkupEditorLayout.h"
#include "Views/Markup/MarkupEditorModel.h"
#include "Views/Markup/MarkupEditorView.h"
#include "Views/Markup/PaletteButton.h"
#include "Views/Markup/ToolPaletteView.h"
#include "support/MouseDrag.h"
#include "support/ScopedAnalytics.h"
#include "support/TestDefaults.h"

#include <QAction>
#include <QClipboard>
#include <QColorDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using A = Annotation;
using State = ToolPaletteView::State;

QImage plainImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(40, 80, 120));
    return image;
}

int undoSteps(AnnotationStore& store)
{
    // Counted by undoing, then everything is redone.
    int steps = 0;
    while (store.canUndo()) {
        store.undo();
        ++steps;
    }
    for (int step = 0; step < steps; ++step) {
        store.redo();
    }
    return steps;
}

class MarkupEditorWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        settings.setSavePath(root.filePath(QStringLiteral("Pictures")));
    }
    void TearDown() override
    {
        MarkupEditorController::shared().dismiss();
        MarkupEditorController::shared().setAppChrome(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::shared_ptr<MarkupEditorModel> makeModel(const QImage& image = plainImage(400, 300))
    {
        auto model =
            MarkupEditorModel::create(image, std::nullopt, settings, fileService, std::nullopt, nullptr);
        MarkupEditorPresentation quiet;
        quiet.runAlert = [](const MarkupEditorPresentation::Alert&) { return -1; };
        model->setPresentation(quiet);
        return model;
    }

    // A view shown in a window of its own.
    std::unique_ptr<MarkupEditorView> makeView(const std::shared_ptr<MarkupEditorModel>& model)
    {
        auto view = std::make_unique<MarkupEditorView>(model);
        view->show();
        return view;
    }

    static A text(double size, const QColor& color, std::optional<double> opacity = std::nullopt)
    {
        A annotation(A::Text{QPointF(20, 20), QStringLiteral("note"), size}, color, 0);
        annotation.bubbleOpacity = opacity;
        return annotation;
    }

    FakeAppChrome chrome;
    QTemporaryDir root;
    ScopedMemoryDefaults defaults;
    ScopedAnalytics scopedAnalytics;
    MemorySettingsStore store;
    AppSettings settings{&store};
    FileService fileService{PngEncoder::createDefault(), std::make_unique<FakeSoundPlayer>()};
};

// ---------------------------------------------------------------------------------------------
// Tables

TEST(MarkupEditorTables, HexFieldReadsThreeOrSixHexDigitsWithOrWithoutAHash)
{
    const struct {
        const char* text;
        std::optional<QRgb> expected;
    } cases[] = {
        {"#f80", qRgb(0xFF, 0x88, 0x00)},
        {"FF8800", qRgb(0xFF, 0x88, 0x00)},
        {" 0a0B0c\n", qRgb(10, 11, 12)},
        {"fff", qRgb(255, 255, 255)},
        {"FF880", std::nullopt},
        {"FF88G0", std::nullopt},
        {"G", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"1234567", std::nullopt},
        {"-12345", std::nullopt},
        {"+FFFFF", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QColor> parsed = HexFieldAccessoryView::color(QString::fromUtf8(c.text));
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->rgb(), *c.expected);
            EXPECT_EQ(parsed->alphaF(), 1.0f);
        }
    }
}

TEST(MarkupEditorTables, ZoomSliderAndLabel)
{
    // The slider's ends just inside the limits, and the labels they show.
    EXPECT_DOUBLE_EQ(MarkupActionsBarView::zoomFromLogPosition(0), 0.05000000000000001);
    EXPECT_DOUBLE_EQ(MarkupActionsBarView::zoomFromLogPosition(1), 3.999999999999999);
    EXPECT_DOUBLE_EQ(MarkupActionsBarView::zoomFromLogPosition(-0.5),
                     MarkupActionsBarView::zoomFromLogPosition(0));
    EXPECT_EQ(MarkupActionsBarView::zoomLogPosition(0.01), 0);
    EXPECT_NEAR(MarkupActionsBarView::zoomLogPosition(1), 0.684, 0.001);
    EXPECT_EQ(MarkupActionsBarView::zoomLogPosition(4), 1);
    EXPECT_NEAR(MarkupActionsBarView::zoomFromLogPosition(MarkupActionsBarView::zoomLogPosition(1.5)), 1.5,
                1e-12);

    const struct {
        double zoom;
        const char* label;
    } labels[] = {
        {0.05000000000000001, "5%"}, {0.05, "5%"}, {1, "100%"}, {0.333, "33%"}, {0.125, "13%"}, {4, "400%"},
        {3.999999999999999, "400%"}};
    for (const auto& c : labels) {
        EXPECT_EQ(MarkupActionsBarView::zoomLabel(c.zoom), QString::fromLatin1(c.label)) << c.zoom;
    }
}

TEST(MarkupEditorTables, WindowContentSize)
{
    const QRect screen(0, 0, 1440, 875);
    const struct {
        QSize image;
        std::optional<QRect> available;
        QSize expected;
    } cases[] = {
        {{2880, 1800}, screen, {1296, 748}},
        {{400, 300}, screen, {1200, 748}},
        {{2880, 1800}, std::nullopt, {1296, 758}},
        {{2400, 1300}, QRect(0, 0, 1920, 1080), {1389, 682 + 66}},
        {{3000, 1700}, QRect(0, 0, 2560, 1440), {1689, 882}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MarkupEditorController::contentSize(c.image, 0.5, c.available), c.expected)
            << c.image.width() << "x" << c.image.height();
    }
}

TEST(MarkupEditorTables, AnEditorOpensAtRealSizeOrSmallerToFit)
{
    const struct {
        QSize image;
        double pixelRatio;
        QSizeF panel;
        double expected;
    } cases[] = {
        // Room to spare: one image pixel to one screen pixel.
        {{580, 380}, 1.0, {1200, 748}, 1.0},
        {{580, 380}, 2.0, {1200, 748}, 0.5},
        {{580, 380}, 1.5, {1200, 748}, 1.0 / 1.5},
        // Larger than the canvas: fit, limited by the height here ((748 - 32) / 2000).
        {{3000, 2000}, 1.0, {1296, 748}, 0.358},
        {{3000, 2000}, 2.0, {1296, 748}, 0.358},
        // Only a little larger on a 2x screen: real size still fits.
        {{1800, 1200}, 2.0, {1296, 748}, 0.5},
        {{100000, 100}, 1.0, {1296, 748}, MarkupEditorModel::minimumZoom},
        // No size to fit into: real size.
        {{3000, 2000}, 1.0, {0, 0}, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(MarkupEditorModel::openingZoom(c.image, c.pixelRatio, c.panel), c.expected, 1e-9)
            << c.image.width() << "x" << c.image.height() << " at " << c.pixelRatio;
    }
}

// The window is sized for the image and the editor's chrome, and the fit takes the same chrome
// off again: whatever fits the screen opens at exactly 100 %, one image pixel to one screen pixel;
// only what does not fit opens smaller, and then it fits without scrolling.
TEST(MarkupEditorTables, AnImageThatFitsTheScreenOpensAtExactlyItsRealSize)
{
    const QRect hd(0, 0, 1920, 1080);
    const QRect qhd(0, 0, 2560, 1440);
    const QRect laptop(0, 0, 1440, 875);
    const struct {
        QSize image;
        QRect screen;
        bool fits;
    } cases[] = {
        {{1200, 700}, qhd, true},
        {{1200, 700}, hd, true},
        {{700, 500}, hd, true},
        {{1011, 716}, laptop, true},
        {{1107, 716}, laptop, true},
        {{1108, 716}, laptop, false},
        {{1011, 717}, laptop, false},
        {{1550, 900}, qhd, true},
        {{2115, 1212}, qhd, true},
        // The largest that fits a 1920 × 1080 screen: 90 % of it, less the actions bar and chrome.
        {{1539, 888}, hd, true},
        {{1540, 888}, hd, false},
        {{1539, 889}, hd, false},
        {{1800, 1000}, laptop, false},
        {{2400, 1400}, hd, false},
        {{3000, 2000}, qhd, false},
        {{5120, 300}, qhd, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image.width() << "x" << c.image.height() << " on "
                                        << c.screen.width() << "x" << c.screen.height());
        const MarkupEditorController::Opening opening =
            MarkupEditorController::openingLayout(c.image, 1.0, c.screen);
        if (c.fits) {
            EXPECT_EQ(opening.zoom, 1.0);
            EXPECT_EQ(MarkupActionsBarView::zoomLabel(opening.zoom), QStringLiteral("100%"));
        } else {
            EXPECT_LT(opening.zoom, 1.0);
        }
        EXPECT_LE(opening.zoom * c.image.width() + MarkupEditorLayout::chrome.width(),
                  opening.contentSize.width() + 1e-9);
        EXPECT_LE(opening.zoom * c.image.height() + MarkupEditorLayout::chrome.height(),
                  opening.contentSize.height() + 1e-9);
    }
    // On a 2x screen real size is half the image's pixels in points, one pixel to one pixel still.
    EXPECT_EQ(MarkupEditorController::openingLayout({1200, 700}, 2.0, QRect(0, 0, 1280, 720)).zoom, 0.5);
}

TEST(MarkupEditorTables, ColourPanelIsCentredOnTheEditorAndKeptOnTheScreen)
{
    const QRect bounds(0, 0, 1920, 1040);
    const QSize panel(300, 400);
    EXPECT_EQ(MarkupColorPanelCoordinator::placement(QRect(100, 100, 1200, 800), bounds, panel),
              QPoint(550, 300));
    // Near the right and bottom edges the panel is moved back inside.
    EXPECT_EQ(MarkupColorPanelCoordinator::placement(QRect(1800, 900, 400, 400), bounds, panel),
              QPoint(1620, 640));
    EXPECT_EQ(MarkupColorPanelCoordinator::placement(QRect(-300, -300, 200, 200), bounds, panel),
              QPoint(0, 0));
}

TEST(MarkupEditorTables, EverySymbolTheEditorNamesIsBundled)
{
    QStringList names = {"checkmark",
                         "eyedropper",
                         "arrow.uturn.backward",
                         "arrow.uturn.forward",
                         "trash",
                         "doc.on.doc",
                         "doc.text.viewfinder",
                         "square.and.arrow.down",
                         "ellipsis.circle",
                         "arrow.triangle.2.circlepath",
                         "square.and.arrow.down.on.square",
                         "square.and.arrow.up",
                         "minus.magnifyingglass",
                         "plus.magnifyingglass",
                         "rectangle.compress.vertical"};
    for (MarkupTool tool : allMarkupTools) {
        names << systemImage(tool);
    }
    for (const QString& name : names) {
        EXPECT_TRUE(SymbolImage::isBundled(name)) << name.toStdString();
        // Something is drawn, in the colour asked for.
        const QImage drawn = SymbolImage::bundledPixmap(name, 24, Qt::red, 1).toImage();
        bool inked = false;
        for (int y = 0; y < drawn.height() && !inked; ++y) {
            for (int x = 0; x < drawn.width() && !inked; ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                inked = pixel.alpha() > 200 && pixel.red() > 200 && pixel.green() < 50;
            }
        }
        EXPECT_TRUE(inked) << name.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Palette

TEST_F(MarkupEditorWindowTest, PaletteEnablesTheBubbleForTextAndMarksWhatIsChosen)
{
    ToolPaletteView palette(EditorPalette::allColors());
    State state;
    state.color = EditorPalette::red();
    palette.setState(state);
    palette.show();

    // Pen without a selection: the bubble section is dimmed and ignores clicks.
    EXPECT_FALSE(palette.bubbleSection()->isEnabled());
    int changes = 0;
    palette.onChange = [&](const State& next) {
        ++changes;
        palette.setState(next);
    };
    QTest::mouseClick(palette.bubbleSwatch(4), Qt::LeftButton);
    EXPECT_EQ(changes, 0);
    state.tool = MarkupTool::text;
    palette.setState(state);
    EXPECT_TRUE(palette.bubbleSection()->isEnabled());
    state.tool = MarkupTool::select;
    state.hasSelectedTextAnnotation = true;
    palette.setState(state);
    EXPECT_TRUE(palette.bubbleSection()->isEnabled());

    // Auto is lit while the bubble colour is automatic; a swatch takes over, Auto clears both.
    EXPECT_TRUE(palette.autoBadge()->isSelected());
    EXPECT_EQ(palette.autoBadge()->toolTip(),
              QStringLiteral("Bubble color follows the font color (contrast)."));
    QTest::mouseClick(palette.bubbleSwatch(4), Qt::LeftButton);
    EXPECT_EQ(palette.state().bubbleColor, EditorPalette::blue());
    EXPECT_TRUE(palette.bubbleSwatch(4)->isSelected());
    EXPECT_FALSE(palette.autoBadge()->isSelected());
    EXPECT_EQ(palette.autoBadge()->toolTip(), QStringLiteral("Reset to follow the font color (contrast)."));
    State withOpacity = palette.state();
    withOpacity.bubbleOpacity = 0.3;
    palette.setState(withOpacity);
    QTest::mouseClick(palette.autoBadge(), Qt::LeftButton);
    EXPECT_FALSE(palette.state().bubbleColor);
    EXPECT_FALSE(palette.state().bubbleOpacity);

    // Automatic opacity follows the text colour.
    State white = palette.state();
    white.color = EditorPalette::white();
    palette.setState(white);
    EXPECT_EQ(palette.bubbleOpacitySlider()->value(), 460);
    white.color = EditorPalette::black();
    palette.setState(white);
    EXPECT_EQ(palette.bubbleOpacitySlider()->value(), 820);

    // Text size by its whole number.
    State sized = palette.state();
    sized.fontSize = 24.5;
    palette.setState(sized);
    EXPECT_TRUE(palette.fontSizeButton(TextFontSize::s)->isSelected());
    EXPECT_FALSE(palette.fontSizeButton(TextFontSize::m)->isSelected());

    // A colour that is no preset selects no swatch and shows in the chip.
    State custom = palette.state();
    custom.color = QColor(12, 34, 56);
    palette.setState(custom);
    for (int index = 0; index < 8; ++index) {
        EXPECT_FALSE(palette.colorSwatch(index)->isSelected()) << index;
    }
    EXPECT_EQ(palette.customColorChip()->color(), QColor(12, 34, 56));

    // The checkmark is black on white and yellow only; names follow the presets.
    const QStringList names = {"Red", "Orange", "Yellow", "Green", "Blue", "Purple", "White", "Black"};
    for (int index = 0; index < 8; ++index) {
        const QColor& color = EditorPalette::allColors()[index].get();
        EXPECT_EQ(palette.colorSwatch(index)->checkmarkIsBlack(),
                  color == EditorPalette::white() || color == EditorPalette::yellow())
            << index;
        EXPECT_EQ(ToolPaletteView::accessibilityName(color), names[index]);
    }
    EXPECT_EQ(ToolPaletteView::accessibilityName(QColor(12, 34, 56)), QStringLiteral("Color"));

    // Tool buttons in the tools' order, each named for its tool.
    QTest::mouseClick(palette.toolButton(MarkupTool::arrow), Qt::LeftButton);
    EXPECT_EQ(palette.state().tool, MarkupTool::arrow);
    EXPECT_TRUE(palette.toolButton(MarkupTool::arrow)->isSelected());
    EXPECT_EQ(palette.toolButton(MarkupTool::crop)->toolTip(), QStringLiteral("Crop"));
    EXPECT_EQ(palette.width(), 156);

    // Without an X11 session there is no screen to sample, and the eyedroppers say so.
    EXPECT_FALSE(palette.screenColorButton()->isEnabled());
    EXPECT_TRUE(palette.screenColorButton()->toolTip().startsWith(QStringLiteral("Pick screen color")));
    EXPECT_FALSE(palette.bubbleScreenColorButton()->isEnabled());
}

TEST_F(MarkupEditorWindowTest, ASelectedTextFollowsThePaletteOneUndoStepAChange)
{
    auto model = makeModel();
    auto view = makeView(model);
    AnnotationStore& annotations = model->store();
    const A box(A::Rectangle{QRectF(5, 5, 30, 30)}, EditorPalette::red(), 4);
    const A note = text(48, EditorPalette::green(), 0.5);
    annotations.add(box);
    annotations.add(note);
    model->setHasUnsavedChanges(false);
    const int baseSteps = undoSteps(annotations);

    // A new editor starts from the same values.
    EXPECT_EQ(view->paletteState().tool, MarkupTool::pen);
    EXPECT_EQ(view->paletteState().color, EditorPalette::red());
    EXPECT_EQ(view->paletteState().thickness, LineThickness::medium);
    EXPECT_EQ(view->paletteState().fontSize, 24);

    // Selecting the text takes its values, with no undo step and no change.
    view->canvas()->onSelectionChanged(note.id());
    EXPECT_EQ(view->paletteState().fontSize, 48);
    EXPECT_EQ(view->paletteState().color, EditorPalette::green());
    EXPECT_EQ(view->paletteState().bubbleOpacity, 0.5);
    EXPECT_TRUE(view->paletteState().hasSelectedTextAnnotation);
    EXPECT_TRUE(view->palette()->bubbleSection()->isEnabled());
    EXPECT_EQ(undoSteps(annotations), baseSteps);
    EXPECT_FALSE(model->hasUnsavedChanges());

    // Another colour recolours it in one step; the same colour again does nothing.
    QTest::mouseClick(view->palette()->colorSwatch(4), Qt::LeftButton);
    EXPECT_EQ(annotations.annotations().last().color, EditorPalette::blue());
    EXPECT_EQ(undoSteps(annotations), baseSteps + 1);
    EXPECT_TRUE(model->hasUnsavedChanges());
    QTest::mouseClick(view->palette()->colorSwatch(4), Qt::LeftButton);
    EXPECT_EQ(undoSteps(annotations), baseSteps + 1);
    QTest::mouseClick(view->palette()->fontSizeButton(TextFontSize::xl), Qt::LeftButton);
    EXPECT_EQ(std::get<A::Text>(annotations.annotations().last().kind).fontSize, 72);
    EXPECT_EQ(undoSteps(annotations), baseSteps + 2);

    // A rectangle keeps its colour; the next drawing takes the new one.
    view->canvas()->onSelectionChanged(box.id());
    QTest::mouseClick(view->palette()->colorSwatch(1), Qt::LeftButton);
    EXPECT_EQ(annotations.annotations().first().color, EditorPalette::red());
    EXPECT_EQ(view->canvas()->currentColor(), EditorPalette::orange());
    EXPECT_EQ(undoSteps(annotations), baseSteps + 2);

    // Deselecting keeps the palette as it was.
    view->canvas()->onSelectionChanged(std::nullopt);
    EXPECT_EQ(view->paletteState().color, EditorPalette::orange());
    EXPECT_EQ(view->paletteState().fontSize, 72);
    EXPECT_FALSE(view->palette()->bubbleSection()->isEnabled());

    // A tool letter on the canvas moves the palette's tool.
    view->canvas()->setFocus();
    QTest::keyClick(view->canvas(), Qt::Key_A);
    EXPECT_EQ(view->paletteState().tool, MarkupTool::arrow);
    EXPECT_TRUE(view->palette()->toolButton(MarkupTool::arrow)->isSelected());
}

TEST_F(MarkupEditorWindowTest, OneBubbleSliderDragIsOneUndoStep)
{
    auto model = makeModel();
    auto view = makeView(model);
    const A note = text(24, EditorPalette::white(), 0.2);
    model->store().add(note);
    view->canvas()->onSelectionChanged(note.id());
    const int before = undoSteps(model->store());

    QSlider* slider = view->palette()->bubbleOpacitySlider();
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QRect handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    ASSERT_FALSE(handle.isEmpty());
    QPointF at = handle.center();
    sendMouse(slider, QEvent::MouseButtonPress, at, Qt::LeftButton);
    for (int step = 0; step < 8; ++step) {
        at += QPointF(8, 0);
        sendMouse(slider, QEvent::MouseMove, at, Qt::LeftButton);
    }
    sendMouse(slider, QEvent::MouseButtonRelease, at, Qt::NoButton);

    const double dragged = *model->store().annotations().last().bubbleOpacity;
    EXPECT_GT(dragged, 0.3);
    EXPECT_EQ(undoSteps(model->store()), before + 1);
    model->store().undo();
    EXPECT_EQ(model->store().annotations().last().bubbleOpacity, 0.2);

    // Without a selected text a drag still takes its one step, which changes nothing.
    view->canvas()->onSelectionChanged(std::nullopt);
    const int without = undoSteps(model->store());
    view->bubbleSliderEdit(true);
    view->bubbleSliderEdit(false);
    EXPECT_EQ(undoSteps(model->store()), without + 1);
}

// ---------------------------------------------------------------------------------------------
// Actions bar and window

TEST_F(MarkupEditorWindowTest, ActionsFollowTheModelAndADisabledShortcutDoesNothing)
{
    MarkupEditorController& controller = MarkupEditorController::shared();
    controller.setAppChrome(&chrome);
    controller.show(plainImage(400, 300), std::nullopt, settings, fileService, nullptr, std::nullopt);
    HostedWindow* window = controller.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    MarkupActionsBarView* bar = controller.actionsBar();
    MarkupEditorView* view = controller.editorView();
    ASSERT_TRUE(bar && view);
    auto model = view->model();

    // A fresh editor: nothing to undo, and Ctrl+Z does nothing.
    EXPECT_FALSE(bar->undoAction()->isEnabled());
    EXPECT_FALSE(bar->redoAction()->isEnabled());
    const int revision = model->canvasRevision();
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(model->canvasRevision(), revision);
    EXPECT_FALSE(model->hasUnsavedChanges());

    // After a drawing Ctrl+Z undoes it, re-reads the image, raises the revision and marks a change.
    dragMouse(view->canvas(), QPointF(20, 20), QPointF(80, 60));
    ASSERT_EQ(model->store().annotations().size(), 1);
    EXPECT_TRUE(bar->undoAction()->isEnabled());
    model->setHasUnsavedChanges(false);
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(model->store().annotations().isEmpty());
    EXPECT_EQ(model->canvasRevision(), revision + 1);
    EXPECT_TRUE(model->hasUnsavedChanges());
    EXPECT_TRUE(bar->redoAction()->isEnabled());
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model->store().annotations().size(), 1);

    // Replace needs a source file and a cloud copy; this image has no file.
    EXPECT_FALSE(bar->replaceAction()->isEnabled());
    EXPECT_EQ(bar->replaceAction()->toolTip(),
              QStringLiteral("Only a screenshot saved on this device can be replaced"));
    // The real confirmation would block here if the disabled shortcut went through.
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(model->isReplacing());

    // Zoom keys, the slider and the label agree.
    model->setZoomLevel(1);
    QTest::keyClick(window, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(model->zoomLevel(), 1.25);
    QTest::keyClick(window, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(model->zoomLevel(), 1.5);
    QTest::keyClick(window, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(model->zoomLevel(), 1.25);
    QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(model->zoomLevel(), 1.0);
    EXPECT_EQ(bar->zoomLabel()->text(), QStringLiteral("100%"));
    EXPECT_EQ(bar->zoomSlider()->value(), 684);
    bar->zoomSlider()->setValue(0);
    EXPECT_DOUBLE_EQ(model->zoomLevel(), 0.05000000000000001);
    EXPECT_EQ(bar->zoomLabel()->text(), QStringLiteral("5%"));
    bar->zoomSlider()->setValue(1000);
    EXPECT_EQ(bar->zoomLabel()->text(), QStringLiteral("400%"));
    EXPECT_EQ(view->canvas()->width(), qRound(400 * model->zoomLevel()));
    EXPECT_EQ(bar->sizeLabel()->text(), QStringLiteral("400 x 300"));

    // A crop and its undo reach the canvas and the size caption.
    model->performCrop(QRectF(0, 0, 200, 100));
    EXPECT_EQ(view->canvas()->baseImage().size(), QSize(200, 100));
    EXPECT_EQ(bar->sizeLabel()->text(), QStringLiteral("200 x 100"));
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->canvas()->baseImage().size(), QSize(400, 300));
    EXPECT_EQ(bar->sizeLabel()->text(), QStringLiteral("400 x 300"));

    // While text is read, its action and shortcut rest.
    EXPECT_TRUE(bar->extractTextAction()->isEnabled());
    EXPECT_EQ(bar->extractTextAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+T")));
    EXPECT_EQ(bar->saveAction()->toolTip(), QStringLiteral("Save a new annotated copy (Ctrl+S)"));
}

TEST_F(MarkupEditorWindowTest, ControllerOpensOneEditorAndItsTeardownRestoresThePolicy)
{
    MarkupEditorController& controller = MarkupEditorController::shared();
    controller.setAppChrome(&chrome);
    controller.show(plainImage(400, 300), std::nullopt, settings, fileService, nullptr, std::nullopt);
    QPointer<HostedWindow> first = controller.window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Markup Editor — Quillshot"));
    EXPECT_EQ(chrome.activationPolicy(), AppChrome::ActivationPolicy::regular);
    EXPECT_GE(controller.actionsBar()->height(), 52);
    EXPECT_GE(controller.currentEditorPanel()->width(), 1200);
    EXPECT_GE(controller.currentEditorPanel()->height(), 748);
    EXPECT_EQ(first->menuBar()->actions().size(), 2);

    // A second show with unsaved markup asks first: Cancel keeps the first editor as it was and
    // opens nothing; Discard lets the second replace it, which says so once.
    const A drawn(A::Rectangle{QRectF(5, 5, 30, 30)}, EditorPalette::red(), 4);
    auto firstModel = controller.editorView()->model();
    firstModel->store().add(drawn);
    firstModel->setHasUnsavedChanges(true);
    QStringList questions;
    int answer = 2; // Cancel
    MarkupEditorPresentation scripted;
    scripted.runAlert = [&](const MarkupEditorPresentation::Alert& alert) {
        questions.append(alert.message);
        return answer;
    };
    firstModel->setPresentation(scripted);
    EXPECT_FALSE(
        controller.show(plainImage(200, 100), std::nullopt, settings, fileService, nullptr, std::nullopt));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(questions, QStringList{QStringLiteral("Discard changes?")});
    EXPECT_EQ(controller.window(), first.data());
    EXPECT_EQ(controller.editorView()->model(), firstModel);
    EXPECT_EQ(firstModel->store().annotations().size(), 1);
    EXPECT_TRUE(firstModel->hasUnsavedChanges());

    answer = 1; // Discard
    EXPECT_TRUE(
        controller.show(plainImage(200, 100), std::nullopt, settings, fileService, nullptr, std::nullopt));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(questions.size(), 2);
    EXPECT_FALSE(first);
    ASSERT_TRUE(controller.window());
    EXPECT_EQ(controller.editorView()->model()->workingImage().size(), QSize(200, 100));
    EXPECT_EQ(chrome.activationPolicy(), AppChrome::ActivationPolicy::regular);
    int opened = 0;
    for (const auto& event : scopedAnalytics.client->events()) {
        opened += event.name.endsWith(QLatin1String("markup_editor_opened"));
    }
    EXPECT_EQ(opened, 2);

    // Closing with another titled window visible keeps the regular policy; alone, back to the tray.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Library"));
    other.show();
    controller.window()->close();
    EXPECT_FALSE(controller.window());
    EXPECT_EQ(chrome.activationPolicy(), AppChrome::ActivationPolicy::regular);
    other.hide();
    controller.show(plainImage(200, 100), std::nullopt, settings, fileService, nullptr, std::nullopt);
    controller.dismiss();
    EXPECT_FALSE(controller.window());
    EXPECT_FALSE(controller.currentEditorPanel());
    EXPECT_EQ(chrome.activationPolicy(), AppChrome::ActivationPolicy::accessory);
}

// Outside a text field the Edit menu's Copy copies the picture as the Copy button does, and
// Cut, Paste and Select All are not offered; in a text field all four are the field's.
TEST_F(MarkupEditorWindowTest, EditCommandsCopyThePictureOrActInTheTextField)
{
    MarkupEditorController& controller = MarkupEditorController::shared();
    controller.show(plainImage(400, 300), std::nullopt, settings, fileService, nullptr, std::nullopt);
    HostedWindow* window = controller.window();
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    CanvasView* canvas = controller.editorView()->canvas();
    canvas->setFocus();
    auto model = controller.editorView()->model();
    model->store().add(A(A::Rectangle{QRectF(10, 10, 50, 40)}, EditorPalette::red(), 4));

    QMenu* edit = nullptr;
    for (QAction* menu : window->menuBar()->actions()) {
        if (menu->text() == QStringLiteral("Edit")) {
            edit = menu->menu();
        }
    }
    ASSERT_TRUE(edit);
    QHash<QString, QAction*> command;
    QStringList order;
    for (QAction* action : edit->actions()) {
        if (!action->isSeparator()) {
            command.insert(action->text(), action);
            order.append(action->text());
        }
    }
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("Undo"), QStringLiteral("Redo"), QStringLiteral("Cut"),
                           QStringLiteral("Copy"), QStringLiteral("Paste"), QStringLiteral("Select All")}));
    const QStringList fieldOnly = {QStringLiteral("Cut"), QStringLiteral("Paste"),
                                   QStringLiteral("Select All")};
    for (const QString& title : fieldOnly) {
        EXPECT_FALSE(command.value(title)->isEnabled()) << title.toStdString();
    }
    EXPECT_TRUE(command.value(QStringLiteral("Copy"))->isEnabled());

    // Ctrl+C on the canvas: the flattened picture, with the notice and the event of the button.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(canvas, Qt::Key_C, Qt::ControlModifier);
    const QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(copied, model->flattenedImage().convertToFormat(QImage::Format_RGB32));
    EXPECT_NE(copied, plainImage(400, 300)) << "the rectangle is drawn in";
    int copies = 0;
    for (const auto& event : scopedAnalytics.client->events()) {
        copies += event.name.endsWith(QLatin1String("markup_action")) &&
                  event.properties.value(QStringLiteral("action")) == QStringLiteral("copy");
    }
    EXPECT_EQ(copies, 1);
    // Ctrl+A and Ctrl+V reach the canvas as plain keys: no annotation is added, selected or lost.
    QTest::keyClick(canvas, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(canvas, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(model->store().annotations().size(), 1);

    // In a text field: the field's own commands.
    canvas->setCurrentTool(MarkupTool::text);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    QPlainTextEdit* field = canvas->activeTextView();
    ASSERT_TRUE(field);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 2000));
    for (const QString& title : fieldOnly) {
        EXPECT_TRUE(command.value(title)->isEnabled()) << title.toStdString();
    }
    QTest::keyClicks(field, QStringLiteral("note"));
    command.value(QStringLiteral("Select All"))->trigger();
    EXPECT_EQ(field->textCursor().selectedText(), QStringLiteral("note"));
    command.value(QStringLiteral("Copy"))->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("note"));
    command.value(QStringLiteral("Cut"))->trigger();
    EXPECT_TRUE(field->toPlainText().isEmpty());
    command.value(QStringLiteral("Paste"))->trigger();
    EXPECT_EQ(field->toPlainText(), QStringLiteral("note"));
}

TEST_F(MarkupEditorWindowTest, ASmallCaptureOpensAtRealSizeInTheMiddleOfTheCanvas)
{
    MarkupEditorController& controller = MarkupEditorController::shared();
    controller.show(plainImage(580, 380), std::nullopt, settings, fileService, nullptr, std::nullopt);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
    MarkupEditorView* view = controller.editorView();
    const double pixelRatio = controller.window()->screen()->devicePixelRatio();
    EXPECT_DOUBLE_EQ(view->model()->zoomLevel(), 1.0 / pixelRatio);
    const QWidget* viewport = view->scrollArea()->viewport();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->canvas()->width() < viewport->width(); }, 3000));
    const QRect canvas = view->canvas()->geometry();
    EXPECT_NEAR(canvas.center().x(), viewport->rect().center().x(), 1);
    EXPECT_NEAR(canvas.center().y(), viewport->rect().center().y(), 1);
}

// ---------------------------------------------------------------------------------------------
// Colour panel

TEST_F(MarkupEditorWindowTest, ColourPanelServesTheLastChipAndTheHexField)
{
    MarkupColorPanelCoordinator& panel = MarkupColorPanelCoordinator::shared();
    QList<QColor> first;
    QList<QColor> second;
    panel.present(EditorPalette::red(), [&](const QColor& color) { first.append(color); });
    ASSERT_TRUE(panel.panel());
    EXPECT_TRUE(panel.panel()->isVisible());
    // Opening does not echo the initial colour back.
    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(panel.hexAccessory()->textField()->text(), QStringLiteral("FF3B30"));
    EXPECT_EQ(panel.hexAccessory()->size(), QSize(220, 36));
    EXPECT_EQ(panel.hexAccessory()->textField()->placeholderText(), QStringLiteral("RRGGBB"));
    EXPECT_FALSE(panel.picker()->testOption(QColorDialog::ShowAlphaChannel));

    // The second chip to open the panel hears it from then on.
    panel.present(EditorPalette::blue(), [&](const QColor& color) { second.append(color); });
    panel.picker()->setCurrentColor(QColor(10, 20, 30));
    EXPECT_TRUE(first.isEmpty());
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second.last().rgb(), qRgb(10, 20, 30));
    EXPECT_EQ(panel.hexAccessory()->textField()->text(), QStringLiteral("0A141E"));

    // A typed hex applies once and moves the picker; the same hex, or a bad one, applies nothing.
    QLineEdit* field = panel.hexAccessory()->textField();
    field->setText(QStringLiteral("#f80"));
    Q_EMIT field->editingFinished();
    ASSERT_EQ(second.size(), 2);
    EXPECT_EQ(second.last().rgb(), qRgb(0xFF, 0x88, 0x00));
    EXPECT_EQ(panel.picker()->currentColor().rgb(), qRgb(0xFF, 0x88, 0x00));
    EXPECT_EQ(field->text(), QStringLiteral("FF8800"));
    field->setText(QStringLiteral("#ff8800"));
    Q_EMIT field->editingFinished();
    field->setText(QStringLiteral("FF88G0"));
    Q_EMIT field->editingFinished();
    EXPECT_EQ(second.size(), 2);
    EXPECT_EQ(field->text(), QStringLiteral("FF88G0"));

    // Reset closes it and nobody hears it any more.
    panel.reset();
    EXPECT_FALSE(panel.panel()->isVisible());
    panel.picker()->setCurrentColor(QColor(1, 2, 3));
    EXPECT_EQ(second.size(), 2);
}

} // namespace
