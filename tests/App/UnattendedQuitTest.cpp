// A quit that nobody can answer keeps the open work: a logout that allows no question writes the
// editor's unsaved markup beside its original without asking, so the windows the session closes
// next ask nothing either; one that allows a question asks it, and Cancel there cancels the
// logout. Captures answered at the quit are written before the process ends, within a bound.
#include "App/UnattendedQuit.h"
#include "Models/AppSettings.h"
#include "Platform/FakeSoundPlayer.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/PngEncoder.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileService.h"
#include "Services/PendingSaves.h"
#include "Utilities/QuitPhase.h"
#include "Views/FileNamePromptPanel.h"
#include "Views/Markup/CanvasView.h"
#include "Views/Markup/EditorPalette.h"
#include "Views/Markup/MarkupEditorController.h"
#include "Views/Markup/MarkupEditorModel.h"
#include "Views/Markup/MarkupEditorView.h"
#include "support/ScopedAnalytics.h"
#include "support/ScopedQuit.h"
#include "support/TestDefaults.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using A = Annotation;

class UnattendedQuitTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        settings.setSavePath(root.path());
        source = root.filePath(QStringLiteral("shot.png"));
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::white);
        ASSERT_TRUE(image.save(source));
        MarkupEditorController& controller = MarkupEditorController::shared();
        controller.show(image, QUrl::fromLocalFile(source), settings, fileService, nullptr, std::nullopt);
        ASSERT_TRUE(controller.window());
        MarkupEditorPresentation scripted;
        scripted.runAlert = [this](const MarkupEditorPresentation::Alert& alert) {
            questions.append(alert.message);
            return answer;
        };
        model()->setPresentation(scripted);
        model()->store().add(A(A::Rectangle{QRectF(5, 5, 30, 30)}, EditorPalette::red(), 4));
        model()->setHasUnsavedChanges(true);
    }
    void TearDown() override
    {
        MarkupEditorController::shared().dismiss();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static std::shared_ptr<MarkupEditorModel> model()
    {
        return MarkupEditorController::shared().editorView()->model();
    }

    QString annotated() const { return root.filePath(QStringLiteral("shot-annotated.png")); }

    QTemporaryDir root;
    QString source;
    ScopedMemoryDefaults defaults;
    ScopedAnalytics scopedAnalytics;
    MemorySettingsStore store;
    AppSettings settings{&store};
    FileService fileService{PngEncoder::createDefault(), std::make_unique<FakeSoundPlayer>()};
    QStringList questions;
    // Save, Discard, Cancel.
    int answer = 2;
};

TEST_F(UnattendedQuitTest, ALogoutThatAllowsNoQuestionKeepsTheMarkupBesideTheOriginal)
{
    // Text still being typed is markup too.
    MarkupEditorController::shared().window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MarkupEditorController::shared().window()));
    CanvasView* canvas = MarkupEditorController::shared().editorView()->canvas();
    canvas->setCurrentTool(MarkupTool::text);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(150, 150));
    ASSERT_TRUE(canvas->activeTextView());
    QTest::keyClicks(canvas->activeTextView(), QStringLiteral("note"));
    int asked = 0;
    EXPECT_TRUE(UnattendedQuit::commitData([&] {
        ++asked;
        return false;
    }));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(questions.isEmpty());
    ASSERT_TRUE(QFileInfo::exists(annotated()));
    const QImage written(annotated());
    EXPECT_EQ(written.size(), QSize(300, 200));
    EXPECT_NE(written.pixelColor(20, 5), QColor(Qt::white)) << "the rectangle's edge is drawn in";
    EXPECT_EQ(QImage(source).pixelColor(20, 5), QColor(Qt::white)) << "the original stays as it was";
    const QList<DiagnosticLog::Entry> log = DiagnosticLog::shared().snapshot();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().msg.contains(QStringLiteral("shot-annotated.png")))
        << log.last().msg.toStdString();
    EXPECT_FALSE(canvas->activeTextView());
    EXPECT_EQ(model()->store().annotations().size(), 2) << "the typed text went into the copy";

    // The session then closes every window: nothing is left to ask about.
    MarkupEditorController::shared().window()->close();
    EXPECT_TRUE(QTest::qWaitFor([] { return !MarkupEditorController::shared().window(); }, 5000));
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files).size(), 2) << "one copy, written once";
}

TEST_F(UnattendedQuitTest, ALogoutThatAllowsAQuestionAsksAndCancelCancelsIt)
{
    EXPECT_FALSE(UnattendedQuit::commitData([] { return true; }));
    EXPECT_EQ(questions, QStringList{QStringLiteral("Discard changes?")});
    EXPECT_TRUE(MarkupEditorController::shared().window());
    EXPECT_FALSE(QFileInfo::exists(annotated()));
    EXPECT_TRUE(model()->hasUnsavedChanges());
}

// The user let the logout through: a screenshot still waiting on its name is saved all the same.
TEST_F(UnattendedQuitTest, ALogoutTheUserLetsThroughAlsoAnswersTheOpenNamePrompt)
{
    answer = 1;
    QCoro::Task<FileNamePromptPanel::Answer> named =
        FileNamePromptPanel::shared().prompt(QStringLiteral("Proposed"), ImageFormat::jpeg);
    ASSERT_TRUE(FileNamePromptPanel::shared().panel());
    EXPECT_TRUE(UnattendedQuit::commitData([] { return true; }));
    EXPECT_EQ(questions, QStringList{QStringLiteral("Discard changes?")});
    EXPECT_FALSE(MarkupEditorController::shared().window());
    EXPECT_FALSE(QFileInfo::exists(annotated())) << "Discard wrote a copy";
    ASSERT_FALSE(FileNamePromptPanel::shared().panel()) << "the prompt is still waiting";
    EXPECT_EQ(QCoro::waitFor(named),
              (FileNamePromptPanel::Answer{QStringLiteral("Proposed"), ImageFormat::jpeg}));
}

TEST_F(UnattendedQuitTest, WithNothingUnsavedTheSessionIsNotAskedForAQuestion)
{
    model()->setHasUnsavedChanges(false);
    bool asked = false;
    EXPECT_TRUE(UnattendedQuit::commitData([&] {
        asked = true;
        return true;
    }));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(annotated()));
}

// The wait after the event loop resumes a capture the quit answered, and gives up on one that
// never finishes rather than hold the quit.
TEST(UnattendedQuitPendingSavesTest, AnAnsweredCaptureIsWrittenAndAStuckOneIsGivenUpOn)
{
    std::optional<FileNamePromptPanel::Answer> written;
    auto capture = [&]() -> QCoro::Task<> {
        const PendingSaves::Hold pending;
        written = co_await FileNamePromptPanel::shared().prompt(QStringLiteral("Proposed"), ImageFormat::png);
    };
    QCoro::Task<> running = capture();
    ASSERT_TRUE(FileNamePromptPanel::shared().panel());
    UnattendedQuit::endEventLoop();
    const auto backToRunning = qScopeGuard([] { QuitPhase::resetForTests(); });
    EXPECT_FALSE(FileNamePromptPanel::shared().panel());
    EXPECT_TRUE(UnattendedQuit::finishPendingSaves(std::chrono::seconds(10)));
    EXPECT_EQ(written, (FileNamePromptPanel::Answer{QStringLiteral("Proposed"), ImageFormat::png}));

    std::optional<PendingSaves::Hold> stuck(std::in_place);
    EXPECT_FALSE(UnattendedQuit::finishPendingSaves(std::chrono::milliseconds(50)));
    stuck.reset();
    EXPECT_TRUE(UnattendedQuit::finishPendingSaves(std::chrono::milliseconds(50)));
}

// A capture that reaches the prompt once the quit has begun (one that finished during the
// recording's wait, say) never opens a window nobody would answer: it takes the proposed name at
// once, and the log says so.
TEST(UnattendedQuitPendingSavesTest, APromptReachedDuringTheQuitAnswersItselfWithTheProposedName)
{
    for (const bool eventLoopEnded : {false, true}) {
        SCOPED_TRACE(eventLoopEnded ? "after the event loop" : "after a termination signal");
        const ScopedQuit quit(eventLoopEnded);
        QCoro::Task<FileNamePromptPanel::Answer> named =
            FileNamePromptPanel::shared().prompt(QStringLiteral("Proposed"), ImageFormat::jpeg);
        EXPECT_FALSE(FileNamePromptPanel::shared().panel());
        EXPECT_EQ(QCoro::waitFor(named),
                  (FileNamePromptPanel::Answer{QStringLiteral("Proposed"), ImageFormat::jpeg}));
        const QList<DiagnosticLog::Entry> log = DiagnosticLog::shared().snapshot();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.last().msg,
                  QStringLiteral("name prompt: quitting; saving as \"Proposed.jpeg\", the name it "
                                 "proposed, without asking"));
    }
}

} // namespace
