// The editor model's commands against a real folder, the real clipboard and scripted dialogs: text
// recognition with a recognizer the test releases, toasts on a fake clock, crop and zoom to fit as
// tables, annotated copies, Save As, replacing the source with a scripted sync engine, the close
// question and the three share entries.
#include "Views/Markup/MarkupEditorModel.h"

#include "Models/AppSettings.h"
#include "Platform/FakeSoundPlayer.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/PngEncoder.h"
#include "Platform/TextRecognizer.h"
#include "Services/AccountSessionService.h"
#include "Services/CloudMappingStore.h"
#include "Services/DeviceService.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileService.h"
#include "Services/OCRService.h"
#include "Services/SyncService.h"
#include "Utilities/LogRedaction.h"
#include "Views/Markup/EditorPalette.h"
#include "Views/Markup/MarkupActionsBarView.h"
#include "support/ScopedAnalytics.h"
#include "support/SpySyncService.h"
#include "support/TestDefaults.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <map>
#include <sys/resource.h>

namespace {

using A = Annotation;
using Alert = MarkupEditorPresentation::Alert;
using ShareTarget = MarkupEditorPresentation::ShareTarget;

// Every pixel a colour of its own, so a pixel tells where it came from.
QImage coordinates(int width, int height)
{
    // Red is x mod 256, green y mod 256 and blue fixed at 100, so in images up to 256 pixels on
    // each side every pixel differs and a crop can be matched pixel for pixel.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb(x % 256, y % 256, 100));
        }
    }
    return image;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty bytes, which the byte comparisons then fail on.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // An ASSERT in a helper returns only from the helper: the test is marked failed but carries
    // on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList entriesOf(const QString& folder)
{
    // Hidden files are listed too, so a leftover dot-named temporary file would show; sorting by
    // name lets lists be compared directly.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

bool isPng(const QByteArray& bytes)
{
    // Checks for the eight-byte PNG file signature, so the content is told apart from whatever the
    // file's name suggests.
    return bytes.startsWith("\x89PNG\r\n\x1a\n");
}

// A recognizer whose answer comes only when the test lets it, keeping the image it was given.
class GatedRecognizer final : public TextRecognizer {
public:
    // Runs away from the main thread, since extractText() returns while this call still waits at
    // the gate; it records the image, then blocks until release().
    Result recognize(const QImage& image) override
    {
        {
            // The lock is dropped before blocking, so images() can be read while recognition waits
            // at the gate.
            QMutexLocker lock(&m_lock);
            m_images.append(image);
        }
        // Each release() lets exactly one call through; a release given before extractText() lets
        // that call pass at once.
        m_gate.acquire();
        QMutexLocker lock(&m_lock);
        return m_result;
    }
    // Set before the gate opens; every later call returns this result until it is changed.
    void answer(Result result)
    {
        QMutexLocker lock(&m_lock);
        m_result = std::move(result);
    }
    void release() { m_gate.release(); }
    QList<QImage> images() const
    {
        QMutexLocker lock(&m_lock);
        return m_images;
    }

private:
    mutable QMutex m_lock;
    QSemaphore m_gate;
    Result m_result;
    QList<QImage> m_images;
};

// Timers the test fires by moving the clock.
class FakeClock {
public:
    // Each scheduled callback is stored to fire at the current fake time plus its delay; nothing
    // fires until advanceTo() reaches it.
    MarkupEditorModel::Schedule schedule()
    {
        return [this](int milliseconds, std::function<void()> fire) {
            m_pending.emplace(m_now + milliseconds, std::move(fire));
        };
    }
    void advanceTo(qint64 time)
    {
        // Fires due callbacks earliest first, and equal times in the order they were added;
        // callbacks scheduled while firing that fall due by time run in this same loop.
        while (!m_pending.empty() && m_pending.begin()->first <= time) {
            // The entry is removed before it runs, so a callback may schedule new ones without
            // touching a live iterator.
            auto next = m_pending.extract(m_pending.begin());
            // The clock stands at the timer's own time while it fires, so anything it schedules
            // counts from there.
            m_now = next.key();
            next.mapped()();
        }
        // The clock lands on the target time even when nothing was due.
        m_now = time;
    }

private:
    qint64 m_now = 0;
    std::multimap<qint64, std::function<void()>> m_pending;
};

// Makes writes past a size fail as on a full disk; unlike permissions, this holds for root too.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // SIGXFSZ would end the process at the limit; ignoring it makes an oversize write fail
        // with EFBIG instead.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limited = m_previous;
        // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the
        // soft limit back.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

class MarkupEditorModelTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // A folder inside the temporary directory that does not exist yet, so saves must create
        // their own folder.
        settings.setSavePath(root.filePath(QStringLiteral("Pictures/Quillshot")));
        // A fixed clock makes generated file names predictable, as the name the Save As panel
        // suggests shows.
        fileService.setClock([] { return QDateTime(QDate(2025, 3, 4), QTime(21, 5, 7)); });
        // The recognizer is set for the whole process; the previous one is kept to be put back in
        // TearDown.
        m_previousRecognizer = OCRService::setRecognizer(recognizer);
        // Cleared so an earlier test's clipboard can never satisfy a check here.
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        // Hand-offs must not outlive the engine they report to.
        QThreadPool::globalInstance()->waitForDone();
        // Put back only after the pool is idle, so no recognition still running can reach the
        // test's recognizer once it is unset.
        OCRService::setRecognizer(m_previousRecognizer);
    }

    std::shared_ptr<MarkupEditorModel> makeModel(const QImage& image, const std::optional<QString>& source,
                                                 const std::optional<QString>& cloudId = std::nullopt,
                                                 CloudMappingStore* map = nullptr)
    {
        // A source path becomes a file URL; none means the image has no file on disk.
        std::optional<QUrl> url;
        if (source) {
            url = QUrl::fromLocalFile(*source);
        }
        // The dismiss callback only counts calls, which the close tests read back.
        auto model = MarkupEditorModel::create(image, url, settings, fileService, cloudId, map,
                                               [this] { ++dismissals; });
        // Every model gets the scripted dialogs and the fake clock before any command runs, so no
        // real dialog or timer is used.
        model->setPresentation(presentation());
        model->setSchedule(clock.schedule());
        model->bindStoreImage();
        return model;
    }

    MarkupEditorPresentation presentation()
    {
        MarkupEditorPresentation scripted;
        // Records every alert, then answers with the next queued button index; an empty queue
        // answers -1, as if the alert was closed without a button.
        scripted.runAlert = [this](const Alert& alert) {
            alerts.append(alert);
            if (answers.empty()) {
                return -1;
            }
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        };
        // Records the folder and suggested name; a nullopt answer acts as a cancelled panel.
        scripted.chooseSavePath = [this](const QString& folder, const QString& name) {
            savePanels.append({folder, name});
            return savePanelAnswer;
        };
        scripted.chooseShareTarget = [this] { return shareAnswer; };
        // The share targets only record what they were given, so no program is launched and no
        // file manager opens.
        scripted.openWithDefaultApplication = [this](const QUrl& url) { shared.append({"open", url}); };
        scripted.showInFileManager = [this](const QUrl& url) { shared.append({"reveal", url}); };
        scripted.copyFile = [this](const QUrl& url, const QImage&) { shared.append({"copy", url}); };
        // Read by fit to screen when the canvas has not been measured; nullopt means no window
        // size is known.
        scripted.editorPanelSize = [this] { return panelSize; };
        return scripted;
    }

    QString path(const QString& name) const { return root.filePath(name); }

    // Only what was sent since the last reset.
    void resetActions() { m_actionsMark = analytics->events().size(); }
    // Only markup-action events after the mark, reduced to their action names in the order they
    // were sent.
    QStringList actions() const
    {
        QStringList names;
        for (const auto& event : analytics->events().mid(m_actionsMark)) {
            if (event.name == QLatin1String("quillshot_markup_action")) {
                names << event.properties.value(QStringLiteral("action")).toString();
            }
        }
        return names;
    }
    QStringList alertMessages() const
    {
        QStringList messages;
        for (const Alert& alert : alerts) {
            messages << alert.message;
        }
        return messages;
    }
    static bool loggedError(const QString& line) { return logged(QStringLiteral("ERROR"), line); }
    static bool logged(const QString& level, const QString& line)
    {
        QCoreApplication::processEvents(); // log lines are recorded on the main thread's next turn
        // An exact match on both level and text, so callers must build the expected line the way
        // the log stores it.
        for (const auto& entry : DiagnosticLog::shared().snapshot()) {
            if (entry.level == level && entry.msg == line) {
                return true;
            }
        }
        return false;
    }

    // A 20 × 20 red outline at (10, 10) with a stroke of 4, whose left side runs along x = 10.
    static A redBox() { return A(A::Rectangle{QRectF(10, 10, 20, 20)}, EditorPalette::red(), 4); }

    QTemporaryDir root;
    ScopedMemoryDefaults defaults;
    ScopedAnalytics scopedAnalytics;
    std::shared_ptr<RecordingAnalyticsClient> analytics = scopedAnalytics.client;
    MemorySettingsStore store;
    AppSettings settings{&store};
    FileService fileService{PngEncoder::createDefault(), std::make_unique<FakeSoundPlayer>()};
    // Shared, so one object is both installed as the process's recognizer and kept by the test to
    // answer and release it.
    std::shared_ptr<GatedRecognizer> recognizer = std::make_shared<GatedRecognizer>();
    FakeClock clock;

    QList<Alert> alerts;
    std::deque<int> answers;
    QList<std::pair<QString, QString>> savePanels;
    // Starts as nullopt, so every Save As panel is cancelled unless a test sets a path.
    std::optional<QString> savePanelAnswer;
    std::optional<ShareTarget> shareAnswer;
    QList<std::pair<QString, QUrl>> shared;
    std::optional<QSizeF> panelSize;
    int dismissals = 0;

private:
    std::shared_ptr<TextRecognizer> m_previousRecognizer;
    // Index into the analytics events from which actions() counts.
    qsizetype m_actionsMark = 0;
};

// ---------------------------------------------------------------------------------------------
// Text recognition

TEST_F(MarkupEditorModelTest, RecognizedTextGoesToTheClipboardAsRecognized)
{
    // The first case's lines "  hello " and an empty one are joined with a line break: 8 + 1 + 0 =
    // 9 characters, counted in the toast. Only-blank text copies nothing and raises an
    // informational alert; an engine error raises a warning with its reason.
    const struct {
        const char* name;
        TextRecognizer::Result result;
        QString clipboard;
        std::optional<QString> toast;
        QStringList alert; // message, informative text
    } cases[] = {
        {"spaces and a line break kept",
         {true, {QStringLiteral("  hello "), QString()}, {}},
         QStringLiteral("  hello \n"),
         QStringLiteral("Copied 9 characters"),
         {}},
        {"one character",
         {true, {QStringLiteral("x")}, {}},
         QStringLiteral("x"),
         QStringLiteral("Copied 1 character"),
         {}},
        {"only blanks",
         {true, {QStringLiteral("   "), QStringLiteral(" \t")}, {}},
         QStringLiteral("before"),
         std::nullopt,
         {QStringLiteral("No text detected"),
          QStringLiteral("We couldn't find any recognizable text in this screenshot.")}},
        {"engine error",
         {false, {}, QStringLiteral("engine broke")},
         QStringLiteral("before"),
         std::nullopt,
         {QStringLiteral("Text extraction failed"), QStringLiteral("Text recognition failed: engine broke")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        // Seeded with "before", so a case that copies nothing shows the clipboard untouched.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        auto model = makeModel(coordinates(60, 40), std::nullopt);
        // The answer is set before the call while the gate is still closed, so the model is caught
        // mid-run.
        recognizer->answer(c.result);
        model->extractText();
        // Still held at the gate, so the flag is up for certain.
        EXPECT_TRUE(model->isExtractingText());
        recognizer->release();
        // Polls the event loop until the result has come back; ten seconds bounds a hang.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isExtractingText(); }, 10000));

        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard);
        EXPECT_EQ(model->ocrToastMessage(), c.toast);
        if (c.alert.isEmpty()) {
            EXPECT_TRUE(alerts.isEmpty());
        } else {
            ASSERT_EQ(alerts.size(), 1);
            EXPECT_EQ(alerts[0].message, c.alert[0]);
            EXPECT_EQ(alerts[0].informativeText, c.alert[1]);
            EXPECT_EQ(alerts[0].buttons, QStringList{QStringLiteral("OK")});
            // A failed recognition is a warning; text that is only blank is informational.
            EXPECT_EQ(alerts[0].style, c.result.ok ? Alert::Style::informational : Alert::Style::warning);
        }
    }
    EXPECT_TRUE(actions().isEmpty()) << "recognition reports its own event, not a markup action";
}

// Reading a tall capture takes seconds: the text button says it is at work for that long.
TEST_F(MarkupEditorModelTest, TheTextButtonSaysItIsReadingWhileRecognitionRuns)
{
    auto model = makeModel(coordinates(60, 40), std::nullopt);
    // The bar binds its action to the model, so the action follows isExtractingText() without the
    // test touching it.
    MarkupActionsBarView bar(model);
    QAction* read = bar.extractTextAction();
    EXPECT_EQ(read->text(), QStringLiteral("Text"));
    EXPECT_EQ(read->toolTip(), QStringLiteral("Extract text to clipboard (Ctrl+Shift+T)"));
    recognizer->answer({true, {QStringLiteral("words")}, {}});

    // With the gate closed, the action is caught in its busy state: retitled, with a new tooltip,
    // and disabled so a second run cannot start.
    model->extractText();
    EXPECT_EQ(read->text(), MarkupActionsBarView::readingTextTitle());
    EXPECT_EQ(read->text(), QStringLiteral("Reading\u2026"));
    EXPECT_EQ(read->toolTip(), QStringLiteral("Reading the text in the image\u2026"));
    EXPECT_FALSE(read->isEnabled());
    recognizer->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isExtractingText(); }, 10000));
    EXPECT_EQ(read->text(), QStringLiteral("Text"));
    EXPECT_TRUE(read->isEnabled());
}

TEST_F(MarkupEditorModelTest, RecognitionReadsTheScreenshotNotTheDrawingsAndRunsOnce)
{
    const QImage image = coordinates(60, 40);
    auto model = makeModel(image, std::nullopt);
    // The box is drawn over the image, but recognition must be given the image without it.
    model->store().add(redBox());
    recognizer->answer({true, {QStringLiteral("first")}, {}});

    model->extractText();
    model->extractText(); // ignored while the first one runs
    // Waits until the worker has handed its image over, showing that one call reached the
    // recognizer before release.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recognizer->images().size() == 1; }, 10000));
    EXPECT_TRUE(model->isExtractingText());
    recognizer->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isExtractingText(); }, 10000));

    EXPECT_EQ(recognizer->images().size(), 1);
    // Converted first because the recognizer may be given another pixel format; only the pixels
    // are compared.
    EXPECT_EQ(recognizer->images().first().convertToFormat(QImage::Format_RGB32), image)
        << "the annotation's red is not in what was read";
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("first"));
}

TEST_F(MarkupEditorModelTest, ARecognitionOutlivesItsClosedEditor)
{
    auto model = makeModel(coordinates(60, 40), std::nullopt);
    // The weak pointer shows whether anything but the test keeps the model alive.
    std::weak_ptr<MarkupEditorModel> weak = model;
    recognizer->answer({true, {QStringLiteral("late")}, {}});
    model->extractText();
    model.reset(); // the window let go
    // The running recognition keeps the model alive after its last outside owner lets go.
    EXPECT_FALSE(weak.expired());
    recognizer->release();
    // The result still reaches the clipboard after the model's outside owner is gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == QLatin1String("late"); },
                                10000));
}

// ---------------------------------------------------------------------------------------------
// Toasts

TEST_F(MarkupEditorModelTest, ANewerToastKeepsItsFullTimeAndARepeatGoesWithTheFirst)
{
    const QString source = path(QStringLiteral("shot.png"));
    // A source file on disk lets saveAsNewCopy() write beside it without a panel.
    coordinates(60, 40).save(source);
    auto model = makeModel(coordinates(60, 40), source);
    recognizer->answer({true, {QStringLiteral("hello")}, {}});
    // Each run opens the gate first, so recognize() returns at once with the same "hello".
    auto recognize = [&] {
        recognizer->release();
        model->extractText();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isExtractingText(); }, 10000));
    };

    // Different texts 1 s apart: the second lasts its own 1.6 s.
    recognize();
    EXPECT_EQ(model->ocrToastMessage(), QStringLiteral("Copied 5 characters"));
    clock.advanceTo(1000);
    ASSERT_TRUE(model->saveAsNewCopy());
    EXPECT_EQ(model->ocrToastMessage(), QStringLiteral("Saved shot-annotated.png"));
    // The save toast was shown at 1000 and lasts 1600 ms, so it is up at 2599 and gone at 2600;
    // the first toast's timer, due at 1600, must not take it down.
    clock.advanceTo(2599);
    EXPECT_EQ(model->ocrToastMessage(), QStringLiteral("Saved shot-annotated.png"));
    clock.advanceTo(2600);
    EXPECT_EQ(model->ocrToastMessage(), std::nullopt);

    // The same text twice 1 s apart: gone 0.6 s after the second.
    clock.advanceTo(10000);
    // Shown at 10000 and shown again with the same text at 11000: both timers count 1600 ms from
    // 10000, so the toast ends at 11600, 0.6 s after the repeat.
    recognize();
    clock.advanceTo(11000);
    recognize();
    clock.advanceTo(11599);
    EXPECT_EQ(model->ocrToastMessage(), QStringLiteral("Copied 5 characters"));
    clock.advanceTo(11600);
    EXPECT_EQ(model->ocrToastMessage(), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Crop and zoom to fit

TEST_F(MarkupEditorModelTest, CropCutsWholePixelsAndMovesTheAnnotations)
{
    const QImage image = coordinates(100, 100);
    // Crop rects are clamped to the image and widened to whole pixels: (20.4, 10.6, 30.2, 30.2)
    // spans x 20.4–50.6 and y 10.6–40.8, so it becomes x 20–51 and y 10–41, 31 × 31 at (20, 10).
    // Rects wholly outside the image do nothing.
    const struct {
        QRectF rect;
        std::optional<QRect> expected; // none: nothing happens
    } cases[] = {
        {QRectF(-10, -10, 50, 50), QRect(0, 0, 40, 40)},
        {QRectF(20.4, 10.6, 30.2, 30.2), QRect(20, 10, 31, 31)},
        {QRectF(200, 200, 10, 10), std::nullopt},
        {QRectF(-30, 20, 20, 20), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1,%2 %3x%4")
                         .arg(c.rect.x())
                         .arg(c.rect.y())
                         .arg(c.rect.width())
                         .arg(c.rect.height())
                         .toStdString());
        resetActions();
        auto model = makeModel(image, std::nullopt);
        const A box(A::Rectangle{QRectF(30, 30, 10, 10)}, EditorPalette::red(), 2);
        model->store().add(box);
        QSignalSpy imageChanges(model.get(), &MarkupEditorModel::workingImageChanged);

        model->performCrop(c.rect);
        if (!c.expected) {
            // The same cacheKey means the very image data was kept, not an equal copy.
            EXPECT_EQ(model->workingImage().cacheKey(), image.cacheKey());
            EXPECT_FALSE(model->hasUnsavedChanges());
            EXPECT_EQ(imageChanges.count(), 0);
            EXPECT_TRUE(actions().isEmpty());
            // The annotation stays where it was drawn when nothing is cropped.
            EXPECT_EQ(std::get<A::Rectangle>(model->store().annotations().first().kind).rect,
                      QRectF(30, 30, 10, 10));
            continue;
        }
        EXPECT_EQ(model->workingImage(), image.copy(*c.expected));
        EXPECT_EQ(imageChanges.count(), 1);
        EXPECT_TRUE(model->hasUnsavedChanges());
        EXPECT_EQ(actions(), QStringList{QStringLiteral("crop")});
        ASSERT_EQ(model->store().annotations().size(), 1);
        // Annotations shift by the crop's origin: with the (20, 10) crop the box at (30, 30) moves
        // to (10, 20).
        EXPECT_EQ(std::get<A::Rectangle>(model->store().annotations().first().kind).rect,
                  QRectF(30 - c.expected->x(), 30 - c.expected->y(), 10, 10));

        // One undo brings back the image and the annotation where they were.
        model->store().undo();
        // Undo changes only the store; the model's working image follows it once synced.
        model->syncWorkingImageFromStore();
        EXPECT_EQ(model->workingImage().cacheKey(), image.cacheKey());
        EXPECT_EQ(std::get<A::Rectangle>(model->store().annotations().first().kind).rect,
                  QRectF(30, 30, 10, 10));
    }
}

TEST_F(MarkupEditorModelTest, FitZoomsToTheCanvasWithinActualSizeAndAFloor)
{
    // With the window's size, the fit is the smaller ratio: 1011/2022 and 716/1432 both give 0.5,
    // while 1011/1012 ≈ 1 against 716/2864 = 0.25 gives 0.25. A fit above actual size stops at 1,
    // and 100000 pixels wide stops at the floor of 0.05. A measured canvas of 120 × 900 also
    // leaves the zoom unchanged.
    const struct {
        QSize image;
        QSizeF visible;
        std::optional<QSizeF> panel;
        double expected;
    } cases[] = {
        {{3000, 2000}, {1232, 832}, std::nullopt, 0.4},
        {{300, 200}, {1232, 832}, std::nullopt, 1.0},
        {{100000, 100}, {1232, 832}, std::nullopt, 0.05},
        // Not measured yet: the window's 1200 × 748 leaves 1011 × 716 beside the palette and its
        // divider.
        {{2022, 1432}, {0, 0}, QSizeF(1200, 748), 0.5},
        {{1012, 2864}, {0, 0}, QSizeF(1200, 748), 0.25},
        // Neither measured nor a window: the zoom stays.
        {{3000, 2000}, {0, 0}, std::nullopt, 0.75},
        {{3000, 2000}, {120, 900}, std::nullopt, 0.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 in %3x%4")
                         .arg(c.image.width())
                         .arg(c.image.height())
                         .arg(c.visible.width())
                         .arg(c.visible.height())
                         .toStdString());
        panelSize = c.panel;
        // Only the size counts here: one bit a pixel keeps the 100000-wide image small.
        QImage image(c.image, QImage::Format_Mono);
        image.fill(0);
        auto model = makeModel(image, std::nullopt);
        // Starts at 0.75, so the cases where fitting does nothing can be told apart from a real
        // fit.
        model->setZoomLevel(0.75);
        model->setVisibleCanvasSize(c.visible);
        model->fitToScreen();
        EXPECT_NEAR(model->zoomLevel(), c.expected, 1e-9);
    }
}

TEST_F(MarkupEditorModelTest, ZoomStepsWalkToTheNextStepThenTheLimitAndStayThere)
{
    auto model = makeModel(coordinates(40, 30), std::nullopt);
    // Presses one step function a number of times from a starting zoom and records the zoom after
    // each press.
    auto chain = [&](double from, void (MarkupEditorModel::*step)(), int presses) {
        model->setZoomLevel(from);
        QList<double> seen;
        for (int press = 0; press < presses; ++press) {
            (model.get()->*step)();
            seen.append(model->zoomLevel());
        }
        return seen;
    };
    // The steps are 0.05, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3 and 4; a press past either end
    // leaves the zoom where it is.
    EXPECT_EQ(chain(1, &MarkupEditorModel::zoomIn, 6), QList<double>({1.25, 1.5, 2, 3, 4, 4}));
    EXPECT_EQ(chain(4, &MarkupEditorModel::zoomOut, 10),
              QList<double>({3, 2, 1.5, 1.25, 1, 0.75, 0.5, 0.25, 0.05, 0.05}));
    // Between two steps (after fitting or a slider drag) the next step in the direction pressed.
    EXPECT_EQ(chain(1.1, &MarkupEditorModel::zoomIn, 1), QList<double>({1.25}));
    EXPECT_EQ(chain(1.1, &MarkupEditorModel::zoomOut, 1), QList<double>({1.0}));
    // 0.05 sits on the lowest step, so zooming in goes to the next one, 0.25.
    EXPECT_EQ(chain(0.05, &MarkupEditorModel::zoomIn, 1), QList<double>({0.25}));
    // The slider's ends, just inside the limits.
    EXPECT_EQ(chain(0.05000000000000001, &MarkupEditorModel::zoomOut, 1), QList<double>({0.05}));
    // A value a rounding error below 4 still steps up to 4 rather than staying put.
    EXPECT_EQ(chain(3.999999999999999, &MarkupEditorModel::zoomIn, 1), QList<double>({4}));
    model->setZoomLevel(2.7);
    // Actual size sets 1.0 directly; zoom is a view setting, so it neither marks the markup
    // unsaved nor adds an undo step.
    model->setActualSize();
    EXPECT_EQ(model->zoomLevel(), 1.0);
    EXPECT_FALSE(model->hasUnsavedChanges());
    EXPECT_FALSE(model->store().canUndo());
}

// ---------------------------------------------------------------------------------------------
// Copy and properties

TEST_F(MarkupEditorModelTest, CopyHandsOverTheFlattenedPicture)
{
    const QImage image = coordinates(60, 40);
    auto model = makeModel(image, std::nullopt);
    // Cropping first makes the working image differ from the source, so the copy is shown to come
    // from the working image.
    model->performCrop(QRectF(10, 10, 30, 20));
    resetActions();
    EXPECT_EQ(model->flattenedImage().cacheKey(), model->workingImage().cacheKey())
        << "without annotations the working image itself";
    model->copyToClipboard();
    // The clipboard may hand back another pixel format, so both sides are compared as RGB32.
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
              image.copy(10, 10, 30, 20));

    // With an annotation present, the copy is the flattened picture, drawn at the cropped image's
    // size.
    model->store().add(redBox());
    model->copyToClipboard();
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(30, 20));
    // The box is drawn in the cropped image's coordinates, so its left side runs along x = 10 from
    // y = 10 to 30 and (10, 15) is on the stroke.
    EXPECT_EQ(copied.pixelColor(10, 15).rgb(), EditorPalette::red().rgb()) << "the box's left side";
    EXPECT_EQ(actions(), (QStringList{QStringLiteral("copy"), QStringLiteral("copy")}));
}

TEST_F(MarkupEditorModelTest, PropertiesSignalOnlyRealChanges)
{
    const QImage image = coordinates(60, 40);
    auto model = makeModel(image, std::nullopt);
    QSignalSpy zoom(model.get(), &MarkupEditorModel::zoomLevelChanged);
    QSignalSpy dirty(model.get(), &MarkupEditorModel::hasUnsavedChangesChanged);
    QSignalSpy selection(model.get(), &MarkupEditorModel::selectedAnnotationIDChanged);
    QSignalSpy picture(model.get(), &MarkupEditorModel::workingImageChanged);
    QSignalSpy viewport(model.get(), &MarkupEditorModel::visibleCanvasSizeChanged);

    // Each setter is called with repeats and no-ops in between, to count only the calls that
    // change something.
    model->setZoomLevel(0.5);
    model->setZoomLevel(2);
    model->setZoomLevel(2);
    model->setHasUnsavedChanges(false);
    model->setHasUnsavedChanges(true);
    model->setHasUnsavedChanges(true);
    const QUuid id = QUuid::createUuid();
    model->setSelectedAnnotationID(id);
    model->setSelectedAnnotationID(id);
    model->setSelectedAnnotationID(std::nullopt);
    model->setVisibleCanvasSize(QSizeF(800, 600));
    model->setVisibleCanvasSize(QSizeF(800, 600));
    // The store's image is the one the editor opened on: the same object, no change.
    model->syncWorkingImageFromStore();
    // Only real changes signal: false on a clean model is no change and the second true repeats
    // the first, leaving one dirty signal. The selection changes twice, to the id and back to
    // none.
    EXPECT_EQ(zoom.count(), 1);
    EXPECT_EQ(dirty.count(), 1);
    EXPECT_EQ(selection.count(), 2);
    EXPECT_EQ(viewport.count(), 1);
    EXPECT_EQ(picture.count(), 0);
}

TEST_F(MarkupEditorModelTest, ReplacingNeedsASourceFileACloudIdAndNoReplaceRunning)
{
    QTemporaryDir mapFolder;
    // A mapping store in its own folder, passed to the models, so an upload recorded in it reaches
    // an editor that is already open.
    CloudMappingStore map(mapFolder.path());
    const QString source = path(QStringLiteral("a.png"));
    coordinates(8, 8).save(source);

    EXPECT_FALSE(
        makeModel(coordinates(8, 8), std::nullopt, QStringLiteral("cloud-1"), &map)->canReplaceOriginal())
        << "opened from the cloud library without a local file";
    auto model = makeModel(coordinates(8, 8), source, std::nullopt, &map);
    EXPECT_FALSE(model->canReplaceOriginal()) << "not uploaded yet";
    QSignalSpy changes(model.get(), &MarkupEditorModel::canReplaceOriginalChanged);
    // The model watches the map: mapping its own source file makes it replaceable, and its current
    // cloud id becomes the mapped one.
    map.setCloudId(QStringLiteral("cloud-2"), QUrl::fromLocalFile(source));
    EXPECT_EQ(changes.count(), 1) << "the upload finishing while the editor is open";
    EXPECT_TRUE(model->canReplaceOriginal());
    EXPECT_EQ(model->currentCloudId(), QStringLiteral("cloud-2"));
    // An id given at creation is used as is, even though the map holds cloud-2 for this file.
    EXPECT_EQ(makeModel(coordinates(8, 8), source, QStringLiteral("given"), &map)->currentCloudId(),
              QStringLiteral("given"));
}

// ---------------------------------------------------------------------------------------------
// Saving

class MarkupEditorSaveTest : public MarkupEditorModelTest {
protected:
    // Real account and device services behind a spy sync engine, which records queued uploads and
    // cloud replacements and can be set to refuse or hold them.
    AccountSessionService session;
    DeviceService device;
    SpySyncService sync{session, device};
};

TEST_F(MarkupEditorSaveTest, ACopyIsNamedBesideItsSourceInTheEncodingItsNameAsks)
{
    fileService.syncService = &sync;
    // A taken name moves on to -2, then -3. The source's extension sets the encoding, JPG giving
    // JPEG with its case kept. With no extension the format setting decides and names the new
    // extension. A tiff name gets PNG bytes even with the JPEG setting.
    const struct {
        const char* source;
        ImageFormat setting;
        QStringList present;
        const char* expected;
        QByteArray encoding;
    } cases[] = {
        {"shot.png",
         ImageFormat::png,
         {"shot-annotated.png", "shot-annotated-2.png"},
         "shot-annotated-3.png",
         "png"},
        {"Photo.JPG", ImageFormat::png, {}, "Photo-annotated.JPG", "jpeg"},
        {"notes", ImageFormat::jpeg, {}, "notes-annotated.jpeg", "jpeg"},
        {"scan.tiff", ImageFormat::jpeg, {}, "scan-annotated.tiff", "png"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // Each case gets its own numbered folder, so files from one case cannot collide with the
        // next.
        const QString folder = path(QString::number(++round));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString& name : c.present) {
            writeFile(folder + QLatin1Char('/') + name, "taken");
        }
        const QString source = folder + QLatin1Char('/') + QLatin1String(c.source);
        writeFile(source, "the source");
        settings.setImageFormat(c.setting);
        resetActions();

        auto model = makeModel(coordinates(60, 40), source);
        model->store().add(redBox());
        model->setHasUnsavedChanges(true);
        ASSERT_TRUE(model->saveAsNewCopy());

        const QString copy = folder + QLatin1Char('/') + QLatin1String(c.expected);
        EXPECT_EQ(QImageReader(copy).format(), c.encoding);
        const QImage decoded(copy);
        ASSERT_EQ(decoded.size(), QSize(60, 40));
        if (c.encoding == "png") {
            EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32),
                      model->flattenedImage().convertToFormat(QImage::Format_RGB32));
        }
        // (10, 20) is on the box's left side; the tolerance of 12 allows for JPEG's lossy colours
        // around the expected red (255, 59, 48).
        const QColor stroke = decoded.pixelColor(10, 20);
        EXPECT_NEAR(stroke.red(), 255, 12);
        EXPECT_NEAR(stroke.green(), 59, 12);
        EXPECT_NEAR(stroke.blue(), 48, 12);
        // The source's bytes are never touched by saving a copy.
        EXPECT_EQ(readAll(source), QByteArray("the source"));
        EXPECT_FALSE(model->hasUnsavedChanges());
        EXPECT_EQ(model->ocrToastMessage(), QStringLiteral("Saved ") + QLatin1String(c.expected));
        EXPECT_EQ(actions(), QStringList{QStringLiteral("save_new_copy")});
        // Plus two: the source and the one new copy, with nothing else written.
        EXPECT_EQ(entriesOf(folder).size(), c.present.size() + 2) << "nothing but the copy beside the source";

        // The hand-off to the sync engine runs on the thread pool, so it is waited for before the
        // queue is read.
        QThreadPool::globalInstance()->waitForDone();
        // The spy is shared across cases, so after round n it holds n queued records and the last
        // is this case's.
        ASSERT_EQ(sync.queued().size(), round);
        const auto queued = sync.queued().last();
        EXPECT_EQ(queued.fileURL, QUrl::fromLocalFile(copy));
        EXPECT_EQ(queued.fileName, QLatin1String(c.expected));
        EXPECT_EQ(queued.format, QString::fromLatin1(c.encoding));
        EXPECT_EQ(QSize(queued.width, queued.height), QSize(60, 40));
        EXPECT_EQ(queued.captureMode, QStringLiteral("annotation"));
    }
}

TEST_F(MarkupEditorSaveTest, SaveAsAsksForAPlaceAndEncodesByTheChosenName)
{
    auto model = makeModel(coordinates(60, 40), std::nullopt);
    model->store().add(redBox());
    model->setHasUnsavedChanges(true);

    // Cancelled: nothing written, nothing said.
    EXPECT_FALSE(model->saveAs());
    ASSERT_EQ(savePanels.size(), 1);
    // The panel opens on the save folder with a name built from the fixed clock and the format
    // setting's extension.
    EXPECT_EQ(savePanels[0].first, settings.savePath());
    EXPECT_EQ(savePanels[0].second, QStringLiteral("Screenshot 2025-03-04 at 9.05.07 PM.png"));
    EXPECT_TRUE(model->hasUnsavedChanges());

    settings.setImageFormat(ImageFormat::jpeg);
    // The chosen name's extension decides the encoding, so .JPEG gives JPEG; the out folder does
    // not exist yet and the save creates it.
    savePanelAnswer = path(QStringLiteral("out/notes.JPEG"));
    EXPECT_TRUE(model->saveAs());
    EXPECT_EQ(savePanels[1].second, QStringLiteral("Screenshot 2025-03-04 at 9.05.07 PM.jpeg"));
    EXPECT_EQ(QImageReader(*savePanelAnswer).format(), QByteArray("jpeg"));
    EXPECT_FALSE(model->hasUnsavedChanges());
    EXPECT_EQ(model->ocrToastMessage(), std::nullopt) << "Save As shows no toast";
    EXPECT_EQ(actions(), QStringList{QStringLiteral("save_as")});
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(sync.queued().isEmpty()) << "and hands nothing to the sync engine";

    // Without a source file, saving a copy is Save As.
    savePanelAnswer = path(QStringLiteral("out/plain"));
    // Marked dirty again so this save has unsaved changes to clear.
    model->setHasUnsavedChanges(true);
    EXPECT_TRUE(model->saveAsNewCopy());
    EXPECT_EQ(savePanels.size(), 3);
    // A name without an extension is encoded as PNG, even with the JPEG setting now in force.
    EXPECT_EQ(QImageReader(*savePanelAnswer).format(), QByteArray("png"));
}

// An image taller than JPEG holds: Save As offers PNG, and a JPEG name typed anyway saves PNG under
// that base name, never over a file that was not chosen; a copy whose name asks for JPEG is PNG.
// Each says so.
TEST_F(MarkupEditorSaveTest, AnImageTooTallForJpegIsSavedAsPngWithANote)
{
    settings.setImageFormat(ImageFormat::jpeg);
    // 66000 rows is past the 65,500-pixel limit the note names; 16 pixels wide keeps the image
    // small.
    QImage tall(16, 66000, QImage::Format_RGB32);
    for (int y = 0; y < tall.height(); ++y) {
        // Each row's colour depends on y, so a truncated or reordered save fails the whole-image
        // comparison.
        std::fill_n(reinterpret_cast<QRgb*>(tall.scanLine(y)), tall.width(),
                    qRgb(y % 256, y / 256 % 256, 90));
    }
    const QString note =
        QStringLiteral("Saved as PNG, because JPEG can't hold an image more than 65,500 pixels tall.");
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("copies"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("out"))));
    const QString source = path(QStringLiteral("copies/notes"));
    writeFile(source, "the source");
    auto model = makeModel(tall, source);

    savePanelAnswer = path(QStringLiteral("out/long.jpeg"));
    // With long.png already taken, the PNG fallback for long.jpeg must become "long (2).png" and
    // leave the existing file's bytes alone.
    writeFile(path(QStringLiteral("out/long.png")), "not chosen");
    EXPECT_TRUE(model->saveAs());
    ASSERT_EQ(savePanels.size(), 1);
    // Because the image is too tall for JPEG, the panel already suggests a .png name despite the
    // JPEG setting.
    EXPECT_EQ(savePanels[0].second, QStringLiteral("Screenshot 2025-03-04 at 9.05.07 PM.png"));
    EXPECT_EQ(entriesOf(path(QStringLiteral("out"))),
              (QStringList{QStringLiteral("long (2).png"), QStringLiteral("long.png")}));
    EXPECT_EQ(readAll(path(QStringLiteral("out/long.png"))), QByteArray("not chosen"));
    const QString saved = path(QStringLiteral("out/long (2).png"));
    EXPECT_EQ(QImageReader(saved).format(), QByteArray("png"));
    EXPECT_TRUE(QImage(saved).convertToFormat(QImage::Format_RGB32) == tall) << "the whole image";
    EXPECT_EQ(model->ocrToastMessage(), note);

    EXPECT_TRUE(model->saveAsNewCopy());
    // By the setting, a copy beside an extensionless source would be JPEG; here it becomes
    // notes-annotated.png instead.
    const QString copy = path(QStringLiteral("copies/notes-annotated.png"));
    EXPECT_EQ(QImageReader(copy).format(), QByteArray("png"));
    EXPECT_EQ(QImage(copy).size(), tall.size());
    EXPECT_EQ(model->ocrToastMessage(), note);
    // The note comes as a toast after each save, never as an alert.
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(MarkupEditorSaveTest, AFailedWriteKeepsTheFileAndTheChangesAndSaysSo)
{
    const QString existing = path(QStringLiteral("keep.png"));
    writeFile(existing, "original bytes");
    const QString source = path(QStringLiteral("shot.png"));
    writeFile(source, "src");
    auto model = makeModel(coordinates(200, 200), source);
    model->store().add(redBox());
    model->setHasUnsavedChanges(true);
    savePanelAnswer = existing;
    {
        // Inside this scope any write past 64 bytes fails, and a 200 × 200 image encodes to far
        // more than that.
        const FileSizeLimit full(64);
        // Save As targets an existing file, yet a failed write must leave that file's bytes as
        // they were.
        EXPECT_FALSE(model->saveAs());
        EXPECT_FALSE(model->saveAsNewCopy());
    }
    EXPECT_EQ(readAll(existing), QByteArray("original bytes"));
    EXPECT_EQ(entriesOf(root.path()), (QStringList{QStringLiteral("keep.png"), QStringLiteral("shot.png")}))
        << "no copy and no temporary file left";
    EXPECT_TRUE(model->hasUnsavedChanges());
    EXPECT_TRUE(actions().isEmpty());
    // Where and why: the folder and the system's reason.
    const QString failed =
        QStringLiteral("Failed to write image to disk in \u201c%1\u201d: File too large.").arg(root.path());
    // "File too large" is the system's reason for a write that went over the size limit; each save
    // raised one alert with it.
    ASSERT_EQ(alerts.size(), 2);
    for (const Alert& alert : alerts) {
        EXPECT_EQ(alert.message, QStringLiteral("Save Failed"));
        EXPECT_EQ(alert.informativeText, failed);
        EXPECT_EQ(alert.style, Alert::Style::warning);
        EXPECT_TRUE(alert.buttons.isEmpty()) << "the single standard button";
    }
    // The log keeps the words, not the path.
    EXPECT_TRUE(loggedError(
        LogRedaction::redact(QStringLiteral("[MarkupEditor] persist.save: saveAs failed: ") + failed)));
    // The expected line goes through the same redaction as the logger's, so the check holds
    // whatever it hides.
    EXPECT_TRUE(loggedError(LogRedaction::redact(
        QStringLiteral("[MarkupEditor] persist.save: saveAsNewCopy failed: ") + failed)));
}

TEST_F(MarkupEditorSaveTest, AFailingSyncHandOffLeavesTheSavedCopyAlone)
{
    fileService.syncService = &sync;
    // The spy refuses the enqueue, yet the save itself must still succeed.
    sync.failEnqueue = true;
    const QString source = path(QStringLiteral("shot.png"));
    writeFile(source, "src");
    auto model = makeModel(coordinates(20, 20), source);
    model->setHasUnsavedChanges(true);

    EXPECT_TRUE(model->saveAsNewCopy());
    // The pool thread is given back: the failure does not hold it.
    QThreadPool::globalInstance()->waitForDone();
    // The spy records the attempt even though it refused it.
    EXPECT_EQ(sync.queued().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("shot-annotated.png"))));
    EXPECT_FALSE(model->hasUnsavedChanges());
    EXPECT_TRUE(alerts.isEmpty()) << "the sync engine's failure is its own concern";
    EXPECT_TRUE(
        logged(QStringLiteral("WARN"),
               QStringLiteral("[MarkupEditor] hand-off to sync failed: queue store refused the record")));
}

// ---------------------------------------------------------------------------------------------
// Replacing the source

TEST_F(MarkupEditorSaveTest, ReplaceWritesTheCloudFirstThenTheFileAsPng)
{
    const QString source = path(QStringLiteral("a.jpg"));
    // A real JPEG at a .jpg name; its bytes are kept to show that a replace that did not happen
    // changed nothing.
    coordinates(60, 40).save(source, "JPEG");
    const QByteArray before = readAll(source);
    fileService.syncService = &sync;

    // The confirmation's button 0 is Replace and 1 is Cancel, matching the button order checked
    // below.
    const struct {
        const char* name;
        bool withSync;
        bool cloudAnswer;
        int confirmation; // the answer to "Replace original?"
        bool replaced;
        QStringList alerts;
    } cases[] = {
        {"cancelled", true, true, 1, false, {"Replace original?"}},
        {"cloud refuses", true, false, 0, false, {"Replace original?", "Cloud replace failed"}},
        // Without a sync engine the cloud copy the confirmation promised cannot follow.
        {"no sync engine", false, true, 0, false, {"Replace original?", "Cloud replace failed"}},
        {"cloud accepts", true, true, 0, true, {"Replace original?"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With no sync engine the replace fails the same way a cloud refusal does.
        fileService.syncService = c.withSync ? &sync : nullptr;
        sync.cloudAnswer = c.cloudAnswer;
        sync.replaced.clear();
        alerts.clear();
        resetActions();
        answers = {c.confirmation};

        auto model = makeModel(coordinates(60, 40), source, QStringLiteral("cloud-7"));
        model->store().add(redBox());
        model->setHasUnsavedChanges(true);
        model->confirmReplaceOriginal();
        // The replace finishes asynchronously; isReplacing() drops once the cloud's answer has
        // been handled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isReplacing(); }, 5000));

        ASSERT_FALSE(alerts.isEmpty());
        EXPECT_EQ(
            alerts[0].informativeText,
            QStringLiteral("This will overwrite the original screenshot on this device and in your cloud "
                           "library. Shared links will point at the new image. This can't be undone."));
        EXPECT_EQ(alerts[0].buttons, (QStringList{QStringLiteral("Replace"), QStringLiteral("Cancel")}));
        EXPECT_EQ(alertMessages(), c.alerts);
        if (alerts.size() > 1) {
            EXPECT_EQ(
                alerts[1].informativeText,
                QStringLiteral("Couldn't update the cloud copy. Your local file wasn't changed. Check your "
                               "connection and try again."));
        }
        EXPECT_EQ(model->hasUnsavedChanges(), !c.replaced);
        EXPECT_EQ(actions(), c.replaced ? QStringList{QStringLiteral("replace_original")} : QStringList{});
        const QByteArray after = readAll(source);
        if (!c.replaced) {
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_TRUE(isPng(after)) << "PNG bytes under the name a.jpg";
        EXPECT_EQ(QImage::fromData(after).convertToFormat(QImage::Format_RGB32),
                  model->flattenedImage().convertToFormat(QImage::Format_RGB32));
        ASSERT_EQ(sync.replaced.size(), 1);
        EXPECT_EQ(sync.replaced[0].id, QStringLiteral("cloud-7"));
        // The cloud receives exactly the bytes written locally, under the original name and with
        // the image's size.
        EXPECT_EQ(sync.replaced[0].imageData, after);
        EXPECT_EQ(sync.replaced[0].fileName, QStringLiteral("a.jpg"));
        EXPECT_EQ(QSize(sync.replaced[0].width, sync.replaced[0].height), QSize(60, 40));
        EXPECT_EQ(sync.replaced[0].format, QStringLiteral("png"));
        // Only a.jpg remains: the write leaves no temporary file and no second file under a .png
        // name.
        EXPECT_EQ(entriesOf(root.path()), QStringList{QStringLiteral("a.jpg")});
    }
}

TEST_F(MarkupEditorSaveTest, AFailedLocalWriteAfterTheCloudAcceptedSaysSoAndKeepsTheChanges)
{
    const QString source = path(QStringLiteral("a.png"));
    writeFile(source, "old");
    fileService.syncService = &sync;
    auto model = makeModel(coordinates(200, 200), source, QStringLiteral("cloud-3"));
    model->store().add(redBox());
    model->setHasUnsavedChanges(true);
    answers = {0};
    {
        // The cloud accepts the replace first; then the local write hits the 64-byte limit.
        const FileSizeLimit full(64);
        model->confirmReplaceOriginal();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isReplacing(); }, 5000));
    }
    EXPECT_EQ(sync.replaced.size(), 1) << "the cloud copy stays replaced";
    EXPECT_EQ(readAll(source), QByteArray("old"));
    EXPECT_EQ(entriesOf(root.path()), QStringList{QStringLiteral("a.png")}) << "no temporary file left";
    // The failed write leaves the model dirty and records no action.
    EXPECT_TRUE(model->hasUnsavedChanges());
    EXPECT_TRUE(actions().isEmpty());
    EXPECT_EQ(alertMessages(),
              (QStringList{QStringLiteral("Replace original?"), QStringLiteral("Save Failed")}));
    const QString failed =
        QStringLiteral("Failed to write image to disk in \u201c%1\u201d: File too large.").arg(root.path());
    EXPECT_EQ(alerts.last().informativeText, failed);
    EXPECT_TRUE(loggedError(LogRedaction::redact(
        QStringLiteral("[MarkupEditor] persist.save: replaceOriginal write failed: ") + failed)));
}

TEST_F(MarkupEditorSaveTest, AReplaceInFlightDisablesReplacingUntilTheCloudAnswers)
{
    const QString source = path(QStringLiteral("a.png"));
    writeFile(source, "old");
    fileService.syncService = &sync;
    sync.cloudAnswer = false;
    // The spy holds its refusal until the gate timer fires; as single-shot it fires once.
    sync.holdReplace = true;
    sync.gate.setSingleShot(true);
    auto model = makeModel(coordinates(20, 20), source, QStringLiteral("cloud-1"));
    model->setHasUnsavedChanges(true);
    answers = {0};
    EXPECT_TRUE(model->canReplaceOriginal());

    model->confirmReplaceOriginal();
    EXPECT_TRUE(model->isReplacing());
    EXPECT_FALSE(model->canReplaceOriginal());
    // Starting the gate with zero delay lets the held refusal through on a later turn of the event
    // loop.
    sync.gate.start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isReplacing(); }, 5000));
    // Once the refusal is handled, replacing is offered again and the file still holds its old
    // bytes.
    EXPECT_TRUE(model->canReplaceOriginal());
    EXPECT_EQ(readAll(source), QByteArray("old"));
    EXPECT_TRUE(model->hasUnsavedChanges());
    EXPECT_EQ(alertMessages(),
              (QStringList{QStringLiteral("Replace original?"), QStringLiteral("Cloud replace failed")}));
}

TEST(MarkupEditorReplaceObstacle, TheTooltipNamesWhatStandsInTheWay)
{
    using State = MarkupEditorModel::ReplaceState;
    const QString waiting = QStringLiteral("Waiting for cloud upload to complete before replace is safe…");
    const QString signIn = QStringLiteral("Sign in to replace the original and its cloud copy");
    const QString syncOff = QStringLiteral("Turn on cloud sync to replace the original and its cloud copy");
    // A source file with a cloud id needs nothing else; without the id, signing in is asked for
    // before the sync switch, and with both the message is to wait for the upload. A cloud id with
    // no source file, or a replace already running, gets its own message.
    const struct {
        State state;
        std::optional<QString> expected;
    } cases[] = {
        {{.hasSourceFile = true, .hasCloudId = true, .signedIn = true, .syncEnabled = true}, std::nullopt},
        // A file mapped in an earlier session stays replaceable whatever the account does now.
        {{.hasSourceFile = true, .hasCloudId = true}, std::nullopt},
        {{.hasSourceFile = true}, signIn},
        {{.hasSourceFile = true, .syncEnabled = true}, signIn},
        {{.hasSourceFile = true, .signedIn = true}, syncOff},
        {{.hasSourceFile = true, .signedIn = true, .syncEnabled = true}, waiting},
        {{.hasCloudId = true, .signedIn = true, .syncEnabled = true},
         QStringLiteral("Only a screenshot saved on this device can be replaced")},
        {{.replacing = true,
          .hasSourceFile = true,
          .hasCloudId = true,
          .signedIn = true,
          .syncEnabled = true},
         QStringLiteral("Replacing the original…")},
    };
    for (const auto& c : cases) {
        // States are built directly with designated initializers, so the rule is tested without
        // any model.
        EXPECT_EQ(MarkupEditorModel::replaceObstacle(c.state), c.expected)
            << c.state.replacing << c.state.hasSourceFile << c.state.hasCloudId << c.state.signedIn
            << c.state.syncEnabled;
    }
}

TEST_F(MarkupEditorSaveTest, ASignedOutUserIsAskedToSignInNotToWait)
{
    const QString source = path(QStringLiteral("a.png"));
    coordinates(8, 8).save(source);
    // Neither a sync engine nor a session: the obstacle is still the sign-in message.
    auto unsynced = makeModel(coordinates(8, 8), source, std::nullopt);
    EXPECT_EQ(unsynced->replaceOriginalObstacle(),
              QStringLiteral("Sign in to replace the original and its cloud copy"))
        << "no sync engine at all";

    fileService.syncService = &sync;
    ASSERT_FALSE(session.isSignedIn());
    auto model = makeModel(coordinates(8, 8), source, std::nullopt);
    EXPECT_EQ(model->replaceOriginalObstacle(),
              QStringLiteral("Sign in to replace the original and its cloud copy"));
    QSignalSpy changes(model.get(), &MarkupEditorModel::canReplaceOriginalChanged);
    // Each of the two signals makes the model announce canReplaceOriginalChanged again, so the
    // tooltip is re-read.
    Q_EMIT sync.isSyncEnabledChanged();
    Q_EMIT session.veldaneAccountIDChanged();
    EXPECT_EQ(changes.count(), 2) << "the tooltip follows the sync switch and the account";
}

TEST_F(MarkupEditorSaveTest, ReplaceWithoutASourceOrACloudIdGoesNowhere)
{
    fileService.syncService = &sync;
    // From the cloud library, without a file: Save As instead.
    auto cloudOnly = makeModel(coordinates(20, 20), std::nullopt, QStringLiteral("cloud-1"));
    // A model from the cloud library has no local file to overwrite; the command opens the Save As
    // panel and raises no alert.
    cloudOnly->confirmReplaceOriginal();
    EXPECT_EQ(savePanels.size(), 1);
    EXPECT_TRUE(alerts.isEmpty());

    // Not uploaded yet: said so, nothing asked, nothing written.
    const QString source = path(QStringLiteral("b.png"));
    writeFile(source, "old");
    auto local = makeModel(coordinates(20, 20), source);
    local->setHasUnsavedChanges(true);
    // A source file but no cloud id yet: the command stops at an informational alert, before any
    // confirmation.
    local->confirmReplaceOriginal();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Can't replace yet"));
    EXPECT_EQ(alerts[0].style, Alert::Style::informational);
    EXPECT_EQ(alerts[0].informativeText,
              QStringLiteral(
                  "The screenshot hasn't finished syncing to the cloud. Replace-original needs a cloud copy "
                  "to stay in sync across devices. Try again in a moment, or use Save to disk… to write "
                  "a new local copy."));
    EXPECT_FALSE(local->isReplacing());
    EXPECT_TRUE(sync.replaced.isEmpty());
    EXPECT_EQ(readAll(source), QByteArray("old"));
}

// ---------------------------------------------------------------------------------------------
// Closing

TEST_F(MarkupEditorSaveTest, DoneAsksAboutUnsavedChangesAndClosesOnlyWhenThatEndsWell)
{
    const QString source = path(QStringLiteral("shot.png"));
    writeFile(source, "src");
    // Button 0 is Save, 1 Discard, 2 Cancel and -1 the alert closed without a choice. Only Save
    // and Discard dismiss, and Save only once its write succeeds, so a cancelled panel keeps the
    // editor.
    const struct {
        const char* name;
        bool dirty;
        bool withSource;
        std::optional<int> answer;
        std::optional<QString> panel; // the Save As panel's answer
        bool dismissed;
        QString written;
    } cases[] = {
        {"clean", false, true, std::nullopt, std::nullopt, true, {}},
        {"save", true, true, 0, std::nullopt, true, QStringLiteral("shot-annotated.png")},
        {"discard", true, true, 1, std::nullopt, true, {}},
        {"cancel", true, true, 2, std::nullopt, false, {}},
        {"alert closed", true, true, -1, std::nullopt, false, {}},
        {"save without a source, panel cancelled", true, false, 0, std::nullopt, false, {}},
        {"save without a source", true, false, 0, QStringLiteral("elsewhere.png"), true,
         QStringLiteral("elsewhere.png")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        answers.clear();
        if (c.answer) {
            answers = {*c.answer};
        }
        savePanels.clear();
        savePanelAnswer = c.panel ? std::optional<QString>(path(*c.panel)) : std::nullopt;
        dismissals = 0;
        auto model =
            makeModel(coordinates(20, 20), c.withSource ? std::optional<QString>(source) : std::nullopt);
        model->store().add(redBox());
        model->setHasUnsavedChanges(c.dirty);

        // close() asks only when dirty; a dismissal arrives through the callback counted in
        // dismissals.
        model->close();
        EXPECT_EQ(dismissals, c.dismissed ? 1 : 0);
        if (!c.dirty) {
            EXPECT_TRUE(alerts.isEmpty());
            continue;
        }
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].message, QStringLiteral("Discard changes?"));
        EXPECT_EQ(alerts[0].informativeText,
                  QStringLiteral("You have unsaved markup changes. Do you want to save before closing?"));
        EXPECT_EQ(alerts[0].buttons,
                  (QStringList{QStringLiteral("Save"), QStringLiteral("Discard"), QStringLiteral("Cancel")}));
        EXPECT_EQ(alerts[0].style, Alert::Style::warning);
        // Only Save without a source file opens a panel; with a source the copy is written beside
        // it.
        EXPECT_EQ(savePanels.size(), !c.withSource && c.answer == 0 ? 1 : 0);
        if (!c.written.isEmpty()) {
            EXPECT_TRUE(QFileInfo::exists(path(c.written)));
            // Removing the written file lets the folder check below hold in every case.
            QFile::remove(path(c.written));
        }
        // shot.png alone remains, so no case leaves any other file behind.
        EXPECT_EQ(entriesOf(root.path()), QStringList{QStringLiteral("shot.png")});
    }
}

// ---------------------------------------------------------------------------------------------
// Share

TEST_F(MarkupEditorModelTest, EachShareEntryGetsAPngOfTheFlattenedPicture)
{
    // Share files go to a fixed folder in the user's generic cache location, not the test's
    // temporary folder.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                           QStringLiteral("/Quillshot/share");
    ASSERT_TRUE(QDir().mkpath(folder));
    // A day-old share is pruned; a recent one stays for the program it went to.
    const QString old = folder + QStringLiteral("/old.png");
    const QString recent = folder + QStringLiteral("/recent.png");
    writeFile(old, "old");
    writeFile(recent, "recent");
    {
        QFile file(old);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The old file's modification time is set two days back, so it is old enough to be pruned.
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
    }

    const QString source = path(QStringLiteral("Photo.JPG"));
    writeFile(source, "src");
    auto model = makeModel(coordinates(60, 40), source);
    model->store().add(redBox());
    const QImage flattened = model->flattenedImage().convertToFormat(QImage::Format_RGB32);

    // One share per target, chosen through the scripted picker.
    for (const ShareTarget target :
         {ShareTarget::openWithDefaultApplication, ShareTarget::showInFileManager, ShareTarget::copy}) {
        shareAnswer = target;
        model->shareImage();
    }
    ASSERT_EQ(shared.size(), 3);
    EXPECT_EQ(shared[0].first, QStringLiteral("open"));
    EXPECT_EQ(shared[1].first, QStringLiteral("reveal"));
    EXPECT_EQ(shared[2].first, QStringLiteral("copy"));
    QSet<QString> files;
    for (const auto& [entry, url] : shared) {
        SCOPED_TRACE(entry.toStdString());
        const QString file = url.toLocalFile();
        files.insert(file);
        EXPECT_EQ(QFileInfo(file).absolutePath(), folder);
        EXPECT_TRUE(isPng(readAll(file)));
        EXPECT_EQ(QImage(file).convertToFormat(QImage::Format_RGB32), flattened);
    }
    // Three distinct files, one of them named after the source's base name with a .png extension.
    EXPECT_EQ(files.size(), 3) << "each share a file of its own";
    EXPECT_TRUE(files.contains(folder + QStringLiteral("/Photo.png")));
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(recent));

    // Dismissed: nothing written, and the share still counted.
    shareAnswer = std::nullopt;
    // With no target chosen, nothing is written or handed on.
    model->shareImage();
    EXPECT_EQ(shared.size(), 3);
    // Four files: the three shares and recent.png; old.png was pruned.
    EXPECT_EQ(entriesOf(folder).size(), 4);
    // The dismissed share is counted too, giving four share actions.
    EXPECT_EQ(actions(), QStringList(4, QStringLiteral("share")));
}

TEST_F(MarkupEditorModelTest, AShareThatCannotBeWrittenSaysSo)
{
    // A file where the share folder should be.
    const QString cache =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Quillshot");
    QDir(cache + QStringLiteral("/share")).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(cache));
    // A regular file at the share folder's path makes creating that folder fail.
    writeFile(cache + QStringLiteral("/share"), "in the way");
    auto model = makeModel(coordinates(20, 20), std::nullopt);
    shareAnswer = ShareTarget::openWithDefaultApplication;
    model->shareImage();
    EXPECT_TRUE(shared.isEmpty());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Share Failed"));
    // The message names the folder that could not be created.
    EXPECT_EQ(alerts[0].informativeText,
              QStringLiteral("Could not create image file in \u201c%1/share\u201d.").arg(cache));
    EXPECT_EQ(readAll(cache + QStringLiteral("/share")), QByteArray("in the way"));
    // Removed so later tests can create the share folder again.
    QFile::remove(cache + QStringLiteral("/share"));
}

TEST_F(MarkupEditorModelTest, TheCopyEntryPutsThePictureAndTheFileOnTheClipboard)
{
    const QString file = path(QStringLiteral("shared.png"));
    const QImage image = coordinates(30, 20);
    image.save(file);
    // Uses the standard presentation, not the scripted one, so the real clipboard is written.
    MarkupEditorPresentation::standard().copyFile(QUrl::fromLocalFile(file), image);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(file)});
    EXPECT_EQ(qvariant_cast<QImage>(data->imageData()).convertToFormat(QImage::Format_RGB32), image);
    // The GNOME file-manager format: the word copy, a newline, then the encoded file URL.
    EXPECT_EQ(data->data(QStringLiteral("x-special/gnome-copied-files")),
              QByteArray("copy\n") + QUrl::fromLocalFile(file).toEncoded());
}

} // namespace
