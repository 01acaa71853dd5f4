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
#include "Services/SavedElsewhere.h"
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
#include "support/TestImages.h"

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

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

    // A capture waiting on its name as the app's captures wait: held for a quit, and saved at the
    // display's loss under the answer it was given or, unanswered, the one the prompt proposes.
    // `resumed` is set once it has taken its answer on its own road, which then saves it.
    QCoro::Task<> captureWaitingOnItsName(QImage capture, QString proposed, bool& resumed)
    {
        const auto naming = std::make_shared<FileNamePromptPanel::Request>();
        PendingSaves::Hold pending([this, capture, naming] {
            if (const auto answer = naming->answerAtDisplayLoss()) {
                fileService.save(capture, settings, answer->name, answer->format);
            }
        });
        const auto answer = co_await FileNamePromptPanel::shared().prompt(proposed, ImageFormat::png, naming);
        resumed = true;
        pending.beginSave();
        fileService.save(capture, settings, answer.name, answer.format);
    }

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

// The original's folder can't take the copy any more (moved away, a file in its place): the copy goes
// where a capture would go, the default screenshots folder, the log says why and where, and the next
// start is told.
TEST_F(UnattendedQuitTest, MarkupWhoseOriginalsFolderIsGoneIsKeptInTheDefaultFolder)
{
    const QString folder = root.path();
    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".bak")));
    const auto restore = qScopeGuard([&] {
        QFile::remove(folder);
        QDir().rename(folder + QStringLiteral(".bak"), folder);
    });
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString kept = QDir(AppSettings::defaultSavePath()).filePath(QStringLiteral("shot-annotated.png"));
    QFile::remove(kept);
    SavedElsewhere::take();

    const ScopedQuit quit;
    EXPECT_TRUE(model()->keepUnsavedMarkup());
    ASSERT_TRUE(QFileInfo::exists(kept));
    EXPECT_NE(QImage(kept).pixelColor(20, 5), QColor(Qt::white)) << "the rectangle's edge is drawn in";
    const QString line = DiagnosticLog::shared().snapshot().last().msg;
    EXPECT_TRUE(line.contains(QStringLiteral("kept at quit as \"shot-annotated.png\" in")) &&
                line.contains(QStringLiteral("instead: Could not create image file in")) &&
                line.contains(QStringLiteral("Not a directory")))
        << line.toStdString();
    const QList<SavedElsewhere::Entry> noted = SavedElsewhere::take();
    ASSERT_EQ(noted.size(), 1);
    EXPECT_EQ(noted.first().path, kept);
    EXPECT_EQ(noted.first().intendedFolder, folder);
    EXPECT_FALSE(model()->hasUnsavedChanges());
    QFile::remove(kept);
}

// Markup without an original file (a cloud capture) is kept under a capture's default name, as is a
// capture answered while the copy is written: they may have the same name, and neither replaces the
// other.
TEST_F(UnattendedQuitTest, AMarkupCopyAndACaptureWithTheSameNameAreBothKept)
{
    MarkupEditorController::shared().dismiss();
    // Noise, which takes a while to encode: the capture's save comes in the middle of it.
    const QImage large = TestImages::noise(QSize(2400, 1600));
    const QDateTime now(QDate(2026, 12, 15), QTime(11, 5, 3));
    fileService.setClock([now] { return now; });
    MarkupEditorController::shared().show(large, std::nullopt, settings, fileService, nullptr, std::nullopt);
    model()->store().add(A(A::Rectangle{QRectF(5, 5, 30, 30)}, EditorPalette::red(), 4));
    model()->setHasUnsavedChanges(true);

    const ScopedQuit quit;
    QImage capture(200, 100, QImage::Format_RGB32);
    capture.fill(Qt::blue);
    QUrl captureFile;
    QTimer::singleShot(0, [&] { captureFile = fileService.save(capture, settings); });
    EXPECT_TRUE(model()->keepUnsavedMarkup());

    const QString name = FileService::baseName(now, QLocale::system());
    const QStringList files =
        QDir(root.path()).entryList({name + QStringLiteral("*")}, QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{name + QStringLiteral(" (2).png"), name + QStringLiteral(".png")}));
    ASSERT_TRUE(captureFile.isLocalFile());
    EXPECT_EQ(QImage(captureFile.toLocalFile()).size(), capture.size());
    const QString other = QDir(root.path())
                              .filePath(files.contains(captureFile.fileName())
                                            ? files.at(1 - files.indexOf(captureFile.fileName()))
                                            : QString());
    EXPECT_EQ(QImage(other).size(), large.size()) << "the markup copy is not the other file";
}

// The display went away while the quit had nobody to ask: no event runs from here. The capture
// waiting on its name is saved under the name the prompt proposed, the markup is kept beside its
// original, each logged.
TEST_F(UnattendedQuitTest, WhenTheDisplayGoesTheWaitingCaptureAndTheMarkupAreKeptWithoutEvents)
{
    QImage capture(120, 80, QImage::Format_RGB32);
    capture.fill(Qt::green);
    bool resumed = false;
    QCoro::Task<> running = captureWaitingOnItsName(capture, QStringLiteral("Proposed"), resumed);
    ASSERT_TRUE(FileNamePromptPanel::shared().panel());

    const auto eventRan = std::make_shared<bool>(false);
    QTimer::singleShot(0, [eventRan] { *eventRan = true; });
    bool recordingFinished = false;
    const auto backToRunning = qScopeGuard([] { QuitPhase::resetForTests(); });
    UnattendedQuit::displayLost([&] { recordingFinished = true; });

    EXPECT_TRUE(recordingFinished);
    EXPECT_FALSE(*eventRan) << "an event ran after the display was gone";
    EXPECT_FALSE(resumed);
    const QImage saved(root.filePath(QStringLiteral("Proposed.png")));
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), capture);
    EXPECT_TRUE(QFileInfo::exists(annotated()));
    QStringList lines;
    for (const DiagnosticLog::Entry& entry : DiagnosticLog::shared().snapshot()) {
        lines.append(entry.msg);
    }
    const QString log = lines.join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("name prompt: the display went away with the prompt open; saving "
                                            "as \"Proposed.png\"")));
    EXPECT_TRUE(log.contains(QStringLiteral("[FileService] quitting: saved \u201cProposed.png\u201d")));
    EXPECT_TRUE(log.contains(QStringLiteral("unsaved markup kept at quit as \"shot-annotated.png\"")));

    // In the app the process ends here; the test lets the capture's road end before its frame goes.
    QuitPhase::resetForTests();
    FileNamePromptPanel::shared().acceptProposedName();
    EXPECT_TRUE(QTest::qWaitFor([&] { return resumed; }, 5000));
}

// The capture takes the prompt's answer only on a later turn of the event loop. An answer given
// just before the display goes (Return on a typed name, or the proposed name a logout's signal
// gave) is still the capture's: it is saved under it without an event, and the log says so.
TEST_F(UnattendedQuitTest, AnAnswerGivenJustBeforeTheDisplayGoesNamesTheCapture)
{
    model()->setHasUnsavedChanges(false);
    QImage capture(120, 80, QImage::Format_RGB32);
    capture.fill(Qt::darkCyan);
    struct Row {
        const char* how;
        QString saved;
    };
    for (const Row& row : {Row{"typed", QStringLiteral("Typed name.png")},
                           Row{"a logout's signal", QStringLiteral("Proposed by the prompt.png")}}) {
        SCOPED_TRACE(row.how);
        bool resumed = false;
        QCoro::Task<> running =
            captureWaitingOnItsName(capture, QStringLiteral("Proposed by the prompt"), resumed);
        FileNamePromptPanel& prompt = FileNamePromptPanel::shared();
        ASSERT_TRUE(prompt.panel());
        const auto backToRunning = qScopeGuard([] { QuitPhase::resetForTests(); });
        if (QString(row.how) == QLatin1String("typed")) {
            prompt.textField()->setText(QStringLiteral("Typed name"));
            QTest::keyClick(prompt.textField(), Qt::Key_Return);
        } else {
            QuitPhase::beginUnattended();
            EXPECT_TRUE(prompt.acceptProposedName());
        }
        ASSERT_FALSE(prompt.panel());
        ASSERT_FALSE(resumed) << "the capture took its answer at once; nothing is left to show";
        const auto eventRan = std::make_shared<bool>(false);
        QTimer::singleShot(0, [eventRan] { *eventRan = true; });
        UnattendedQuit::displayLost([] {});

        EXPECT_FALSE(*eventRan) << "an event ran after the display was gone";
        EXPECT_EQ(QImage(root.filePath(row.saved)).convertToFormat(QImage::Format_RGB32), capture);
        const QString last = DiagnosticLog::shared().snapshot().last().msg;
        EXPECT_TRUE(last.contains(QStringLiteral("ended without a display"))) << last.toStdString();
        bool logged = false;
        for (const DiagnosticLog::Entry& entry : DiagnosticLog::shared().snapshot()) {
            logged =
                logged || entry.msg.contains(
                              QStringLiteral("[FileService] quitting: saved \u201c%1\u201d").arg(row.saved));
        }
        EXPECT_TRUE(logged);
        QuitPhase::resetForTests();
        EXPECT_TRUE(QTest::qWaitFor([&] { return resumed; }, 5000));
    }
}

} // namespace
