// Every way out of the editor window with unsaved markup asks Save / Discard / Cancel: the title
// bar's or the desktop's close, Ctrl+W, an Escape nothing inside the editor used, the app's quit,
// and a new image opened in its place; Cancel keeps the editor and its markup. dismiss() and a
// clean editor close without asking.
#include "Models/AppSettings.h"
#include "Platform/FakeSoundPlayer.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/PngEncoder.h"
#include "Services/FileService.h"
#include "Views/Markup/CanvasView.h"
#include "Views/Markup/EditorPalette.h"
#include "Views/Markup/MarkupEditorController.h"
#include "Views/Markup/MarkupEditorModel.h"
#include "Views/Markup/MarkupEditorView.h"
#include "support/ScopedAnalytics.h"
#include "support/TestDefaults.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using A = Annotation;

// The order gives each answer the button index the scripted alert returns through int(answer): 0
// Save, 1 Discard, 2 Cancel.
enum class Answer { save, discard, cancel };

// Every test drives the one shared controller, so the fixture opens a fresh editor per case and
// closes it again in TearDown.
class MarkupEditorCloseTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Saves go inside the temporary folder, so nothing the editor writes lands outside it.
        settings.setSavePath(root.filePath(QStringLiteral("Pictures")));
    }
    void TearDown() override
    {
        // The controller is a shared singleton, so each test must leave it without a window or the
        // next test would find its editor still open.
        MarkupEditorController::shared().dismiss();
        // Delivers the deferred deletions still posted, so the closed window is destroyed before
        // the next test or the fixture's members go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // An editor on an image without a source file, so Save goes through the (scripted) save panel.
    void open(bool drawn)
    {
        // The image has no source URL (the second argument), so Save cannot write beside a file
        // and must ask the scripted save panel for a place.
        MarkupEditorController& controller = MarkupEditorController::shared();
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::white);
        controller.show(image, std::nullopt, settings, fileService, nullptr, std::nullopt);
        ASSERT_TRUE(controller.window());
        MarkupEditorPresentation scripted;
        // Installed after show() has built the editor, so every question from then on is recorded
        // in questions and answered with whatever answer holds at that moment.
        scripted.runAlert = [this](const MarkupEditorPresentation::Alert& alert) {
            questions.append(alert.message);
            return int(answer);
        };
        // A nullopt savePath answers as a cancelled save panel, which makes the save fail.
        scripted.chooseSavePath = [this](const QString&, const QString&) { return savePath; };
        model()->setPresentation(scripted);
        if (drawn) {
            // Adding to the store does not set the unsaved flag on its own (the crop test's no-op
            // case relies on that), so it is set here to make the editor dirty.
            model()->store().add(A(A::Rectangle{QRectF(5, 5, 30, 30)}, EditorPalette::red(), 4));
            model()->setHasUnsavedChanges(true);
        }
    }

    std::shared_ptr<MarkupEditorModel> model() const
    {
        // Always the model of the editor shown now, so after a replacement it is the new editor's
        // model, not the one the test started with.
        return MarkupEditorController::shared().editorView()->model();
    }

    // A null window pointer is the test's sign that the editor has closed.
    bool editorOpen() const { return MarkupEditorController::shared().window() != nullptr; }

    QTemporaryDir root;
    ScopedMemoryDefaults defaults;
    ScopedAnalytics scopedAnalytics;
    MemorySettingsStore store;
    AppSettings settings{&store};
    FileService fileService{PngEncoder::createDefault(), std::make_unique<FakeSoundPlayer>()};
    // Read each time the scripted alert runs, so a test changes it between requests to get a
    // different outcome.
    Answer answer = Answer::cancel;
    std::optional<QString> savePath;
    // Every alert message in order; its size counts how many questions were asked.
    QStringList questions;
};

// One way to request closing, with a name for SCOPED_TRACE so a failure says which way it was.
struct WayOut {
    const char* name;
    // Starts the close and lets its queued steps run.
    std::function<void()> start;
};

// Built once as a function-local static; the lambdas capture nothing and reach the current editor
// through the singleton each time they run.
const std::vector<WayOut>& waysOut()
{
    static const std::vector<WayOut> ways = {
        {"the close button or the desktop's close",
         [] { MarkupEditorController::shared().window()->close(); }},
        {"Ctrl+W",
         [] {
             // The loop activates the window and focuses the canvas first, so the key arrives as a
             // user's would.
             QTest::keyClick(MarkupEditorController::shared().editorView()->canvas(), Qt::Key_W,
                             Qt::ControlModifier);
             QCoreApplication::processEvents();
         }},
        {"Escape on the canvas with nothing selected",
         [] {
             // With nothing selected, Escape has no use inside the canvas and must fall through to
             // closing the editor.
             QTest::keyClick(MarkupEditorController::shared().editorView()->canvas(), Qt::Key_Escape);
             QCoreApplication::processEvents();
         }},
        {"quitting", [] { MarkupEditorController::shared().closeAskingToSave(); }},
    };
    return ways;
}

TEST_F(MarkupEditorCloseTest, EveryWayOutAsksAndCancelKeepsTheEditorAndItsMarkup)
{
    for (const WayOut& way : waysOut()) {
        SCOPED_TRACE(way.name);
        // Cleared on each pass so the counts below cover only this way out.
        questions.clear();
        open(true);
        // Keys are sent only once the window system confirms the window active; a false here stops
        // this pass rather than testing a window that never got focus.
        MarkupEditorController::shared().window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(MarkupEditorController::shared().window()));
        MarkupEditorController::shared().editorView()->canvas()->setFocus();

        answer = Answer::cancel;
        // The first request is cancelled: afterwards the editor, its one annotation and its
        // unsaved flag must all be intact.
        way.start();
        // Polls up to five seconds for the question, in case the request reaches the alert only on
        // a later turn of the event loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !questions.isEmpty(); }, 5000)) << "no question";
        EXPECT_EQ(questions, QStringList{QStringLiteral("Discard changes?")});
        EXPECT_TRUE(editorOpen());
        EXPECT_EQ(model()->store().annotations().size(), 1);
        EXPECT_TRUE(model()->hasUnsavedChanges());

        // The same way is used again with Discard, which now closes the editor: two questions in
        // all for this pass.
        answer = Answer::discard;
        way.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !editorOpen(); }, 5000));
        EXPECT_EQ(questions.size(), 2) << "one question per request";
        // Makes sure no editor carries into the next way, even if the wait above timed out.
        MarkupEditorController::shared().dismiss();
    }
}

// A new capture, "Edit Last Screenshot…", a library tile's Edit and a finished scrolling capture
// all open their image through show(): with unsaved markup in the open editor it asks first.
TEST_F(MarkupEditorCloseTest, ANewImageAsksFirstAndOnlyReplacesTheEditorWhenAllowed)
{
    MarkupEditorController& controller = MarkupEditorController::shared();
    QImage next(120, 80, QImage::Format_RGB32);
    next.fill(Qt::black);
    // Each case: the alert's answer, what the save panel returns, and whether show() should have
    // replaced the editor.
    const struct {
        const char* name;
        Answer answer;
        std::optional<QString> savePath;
        bool replaced;
    } cases[] = {
        {"Cancel", Answer::cancel, std::nullopt, false},
        {"Save, the save panel cancelled", Answer::save, std::nullopt, false},
        {"Save", Answer::save, QStringLiteral("saved-first.png"), true},
        {"Discard", Answer::discard, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        questions.clear();
        open(true);
        // A guarded pointer becomes null once the old window is deleted, which is how a
        // replacement is detected below.
        const QPointer<HostedWindow> old = controller.window();
        const auto oldModel = model();
        answer = c.answer;
        // Names are placed inside the temporary folder; nullopt answers the panel as cancelled.
        savePath = c.savePath ? std::optional<QString>(root.filePath(*c.savePath)) : std::nullopt;

        // show() returns whether the new image took over: Cancel, or Save whose panel was
        // cancelled, gives false; a finished Save or a Discard gives true.
        EXPECT_EQ(controller.show(next, std::nullopt, settings, fileService, nullptr, std::nullopt),
                  c.replaced);
        // Runs the old window's deferred deletion, so old is already null at the check below when
        // it was replaced.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(questions, QStringList{QStringLiteral("Discard changes?")});
        ASSERT_TRUE(controller.window());
        if (c.replaced) {
            EXPECT_FALSE(old);
            EXPECT_EQ(model()->workingImage().size(), next.size());
        } else {
            // Not replaced: the same window and the same model object, compared by identity.
            EXPECT_EQ(controller.window(), old.data());
            EXPECT_EQ(model(), oldModel);
            EXPECT_EQ(model()->store().annotations().size(), 1) << "the markup is kept as it was";
            EXPECT_TRUE(model()->hasUnsavedChanges());
        }
        if (c.savePath) {
            EXPECT_TRUE(QFileInfo(root.filePath(*c.savePath)).isFile());
        }
        controller.dismiss();
    }

    // Nothing unsaved: the new image replaces the editor without a question.
    questions.clear();
    // A clean editor: show() must replace it without a single question.
    open(false);
    EXPECT_TRUE(controller.show(next, std::nullopt, settings, fileService, nullptr, std::nullopt));
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(model()->workingImage().size(), next.size());
}

TEST_F(MarkupEditorCloseTest, SaveWritesACopyBeforeClosingAndAFailedSaveKeepsTheEditor)
{
    open(true);
    answer = Answer::save;
    savePath = std::nullopt; // the save panel cancelled
    // Save with a cancelled panel is a failed save, so the request returns false and the editor
    // stays.
    EXPECT_FALSE(MarkupEditorController::shared().closeAskingToSave());
    EXPECT_TRUE(editorOpen());

    savePath = root.filePath(QStringLiteral("kept.png"));
    // With a path the copy is written first, and only then does the editor close.
    EXPECT_TRUE(MarkupEditorController::shared().closeAskingToSave());
    EXPECT_FALSE(editorOpen());
    EXPECT_TRUE(QFileInfo(*savePath).isFile());
}

TEST_F(MarkupEditorCloseTest, CleanEditorsAndDismissCloseWithoutAQuestion)
{
    // Clean: closes at once and reports true without asking.
    open(false);
    EXPECT_TRUE(MarkupEditorController::shared().closeAskingToSave());
    EXPECT_FALSE(editorOpen());

    // Dirty this time, yet dismiss() closes without a question, so questions stays empty.
    open(true);
    MarkupEditorController::shared().dismiss();
    EXPECT_FALSE(editorOpen());
    EXPECT_TRUE(questions.isEmpty());

    EXPECT_TRUE(MarkupEditorController::shared().closeAskingToSave()) << "no editor, nothing to ask";
}

TEST_F(MarkupEditorCloseTest, TextStillBeingTypedCountsAsUnsaved)
{
    open(false);
    MarkupEditorController::shared().window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MarkupEditorController::shared().window()));
    CanvasView* canvas = MarkupEditorController::shared().editorView()->canvas();
    // With the text tool, a click on the canvas opens an inline text field at the click point.
    canvas->setCurrentTool(MarkupTool::text);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    ASSERT_TRUE(canvas->activeTextView());
    // The model was opened clean; only the typed text, not yet an annotation, makes it unsaved.
    QTest::keyClicks(canvas->activeTextView(), QStringLiteral("note"));

    answer = Answer::cancel;
    // Asking for the close must first turn the field's text into an annotation, which makes the
    // editor dirty; Cancel then keeps both.
    EXPECT_FALSE(MarkupEditorController::shared().closeAskingToSave());
    EXPECT_EQ(questions, QStringList{QStringLiteral("Discard changes?")});
    EXPECT_EQ(model()->store().annotations().size(), 1) << "the typed text is kept as an annotation";
}

TEST_F(MarkupEditorCloseTest, EscapeInATextFieldEndsTheFieldAndLeavesTheEditorOpen)
{
    open(false);
    MarkupEditorController::shared().window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MarkupEditorController::shared().window()));
    CanvasView* canvas = MarkupEditorController::shared().editorView()->canvas();
    canvas->setCurrentTool(MarkupTool::text);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    ASSERT_TRUE(canvas->activeTextView());
    QTest::keyClicks(canvas->activeTextView(), QStringLiteral("note"));
    // The text field takes the Escape to end editing, so the editor's own Escape handling never
    // sees it.
    QTest::keyClick(canvas->activeTextView(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(editorOpen());
    EXPECT_TRUE(questions.isEmpty());
}

} // namespace
