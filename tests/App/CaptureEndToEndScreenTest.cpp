// The real app on the test display, driven only through X like a user: the capture shortcut opens
// the mode picker, its keys start a region, window or full-screen capture, the tray menu starts a
// delayed one, and the picture lands in the save folder as a PNG.
#include "Platform/X11DisplayServer.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/ChosenSaveFolder.h"
#include "support/PatternWindow.h"
#include "support/TrayMenu.h"
#include "support/Xdotool.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QMap>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace {

void xdotool(const QStringList& arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

QString output(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The visible top-level windows of the app, by their X ids.
QMap<QString, QRect> appWindows()
{
    QMap<QString, QRect> windows;
    const QString shell =
        output(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                QStringLiteral("^quillshot$"), QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                QStringLiteral("%@")});
    QString id;
    QRect geometry;
    for (const QString& line : shell.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (key == QLatin1String("WINDOW")) {
            id = line.section(QLatin1Char('='), 1);
        } else if (key == QLatin1String("X")) {
            geometry.moveLeft(value);
        } else if (key == QLatin1String("Y")) {
            geometry.moveTop(value);
        } else if (key == QLatin1String("WIDTH")) {
            geometry.setWidth(value);
        } else if (key == QLatin1String("HEIGHT")) {
            geometry.setHeight(value);
            windows.insert(id, geometry);
        }
    }
    return windows;
}

// Whether a visible window of that title holds the keyboard focus, so that typed keys reach it.
bool hasKeyboardFocus(const QString& title)
{
    const QString focused = Xdotool::output({QStringLiteral("getwindowfocus")});
    const QStringList named = Xdotool::output({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--name"), title})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return !focused.isEmpty() && named.contains(focused);
}

// The outer rectangle of a window's frame, from the extents the window manager announces for it.
QRect frameAround(const QString& windowTitle, const QRect& client)
{
    const QString id = output(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                          QLatin1Char('^') + windowTitle + QLatin1Char('$')})
                           .trimmed();
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const QStringList extents =
        output(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")})
            .section(QLatin1Char('='), 1)
            .split(QLatin1Char(','));
    if (id.isEmpty() || id.contains(QLatin1Char('\n')) || extents.size() != 4) {
        return {};
    }
    return client.adjusted(-extents[0].trimmed().toInt(), -extents[2].trimmed().toInt(),
                           extents[1].trimmed().toInt(), extents[3].trimmed().toInt());
}

// What the countdown badge shows in a grab of its square: 0 when there is no badge, the figure
// when its white strokes match one drawn here in the badge's font, -1 for a badge showing anything
// else.
int badgeNumber(const QImage& grabbed)
{
    const QImage badge = grabbed.convertToFormat(QImage::Format_RGB32);
    auto strokes = [](const QImage& image) {
        QList<bool> mask;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor color = image.pixelColor(x, y);
                mask.append(color.red() > 160 && color.green() > 160 && color.blue() > 160);
            }
        }
        return mask;
    };
    static const QList<QList<bool>> references = [&] {
        QList<QList<bool>> drawn;
        for (int figure = 0; figure <= 9; ++figure) {
            QImage image(badge.size(), QImage::Format_RGB32);
            image.fill(Qt::black);
            QPainter painter(&image);
            QFont font = QApplication::font();
            font.setPointSize(56);
            font.setBold(true);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(image.rect(), Qt::AlignCenter, QString::number(figure));
            painter.end();
            drawn.append(strokes(image));
        }
        return drawn;
    }();
    // Without a compositor the badge's see-through black is plain black on screen.
    qsizetype dark = 0;
    for (int y = 0; y < badge.height(); ++y) {
        for (int x = 0; x < badge.width(); ++x) {
            dark += qGray(badge.pixel(x, y)) < 10;
        }
    }
    if (dark * 2 < qsizetype(badge.width()) * badge.height()) {
        return 0;
    }
    const QList<bool> seen = strokes(badge);
    int best = -1;
    qsizetype bestMismatch = 0;
    for (int figure = 0; figure <= 9; ++figure) {
        const QList<bool>& reference = references[figure];
        qsizetype mismatch = 0;
        qsizetype inked = 0;
        for (qsizetype i = 0; i < seen.size() && i < reference.size(); ++i) {
            mismatch += seen[i] != reference[i];
            inked += reference[i];
        }
        // A few edge pixels may round differently; another figure differs in whole strokes.
        if (mismatch * 5 < inked && (best == -1 || mismatch < bestMismatch)) {
            best = figure;
            bestMismatch = mismatch;
        }
    }
    return best;
}

class CaptureEndToEndScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(AppProcess::writeSettings(settings));
        QDir(AppFiles::screenshotFolder()).removeRecursively();

        ASSERT_TRUE(pattern.start(QSize(400, 300), QPoint(80, 120)));
        QTest::qWait(200);

        auto environment = AppProcess::environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.process().setProcessEnvironment(environment);
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch finished"), 20000));
        QTest::qWait(300);
    }

    void TearDown() override
    {
        // A test that ended the app itself has checked that ending already.
        if (app.process().state() != QProcess::NotRunning) {
            EXPECT_TRUE(app.quit());
        }
        EXPECT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 3000));
    }

    // Presses the capture shortcut and waits until the mode picker holds the keyboard.
    void openModePicker()
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
        xdotool({QStringLiteral("key"), QStringLiteral("super+shift+1")});
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return AppFiles::isWindowVisible(QStringLiteral("Quillshot Mode Picker")); }, 5000))
            << "the mode picker never appeared";
        // Probing takes the grab for a moment; the picker tries again until it has it.
        ASSERT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 5000))
            << "the mode picker never took the keyboard";
    }

    // Opens another app's pattern window at the given place and makes it the active one.
    static void startInFront(PatternWindowProcess& window, const QString& title, const QRect& place,
                             int shade)
    {
        ASSERT_TRUE(window.start(place.size(), place.topLeft(), shade, title));
        xdotool({QStringLiteral("search"), QStringLiteral("--name"),
                 QLatin1Char('^') + title + QLatin1Char('$'), QStringLiteral("windowactivate"),
                 QStringLiteral("--sync")});
    }

    // Waits for a new screenshot file beyond the count given and loads it.
    QImage waitForScreenshot(qsizetype before)
    {
        const QString name = AppFiles::waitForNewScreenshot(before, 10000);
        if (name.isEmpty()) {
            ADD_FAILURE() << "no screenshot appeared in " << AppFiles::screenshotFolder().toStdString();
            return {};
        }
        // The file is renamed into place whole, so it is complete as soon as it is visible.
        return QImage(QDir(AppFiles::screenshotFolder()).filePath(name));
    }

    // A returning user who wants each capture copied and previewed rather than edited.
    QJsonObject settings{{QStringLiteral("hasCompletedOnboardingV3"), true},
                         {QStringLiteral("openEditorAfterCapture"), false},
                         {QStringLiteral("copyToClipboard"), true},
                         {QStringLiteral("playSound"), false}};
    PatternWindowProcess pattern;
    AppProcess app;
};

// The same user, who names each screenshot before it is saved.
class CaptureEndToEndNamePromptScreenTest : public CaptureEndToEndScreenTest {
protected:
    CaptureEndToEndNamePromptScreenTest() { settings.insert(QStringLiteral("promptForFileName"), true); }
};

TEST_F(CaptureEndToEndScreenTest, ShortcutThenOneThenADragSavesThatRegion)
{
    ASSERT_NO_FATAL_FAILURE(openModePicker());
    xdotool({QStringLiteral("key"), QStringLiteral("1")});

    // The overlay shows the frozen screen dimmed; pattern pixel (100, 60) is (100, 60, 77).
    const QRect client = pattern.clientRect();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage onScreen =
                DisplayServer::standard().grab(QRect(client.topLeft() + QPoint(100, 60), QSize(1, 1)));
            return !onScreen.isNull() && onScreen.pixelColor(0, 0).red() < 90;
        },
        5000))
        << "the selection overlay never appeared";
    QTest::qWait(200);

    const QPoint from = client.topLeft() + QPoint(50, 40);
    const QPoint to = from + QPoint(120, 90);
    xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
             QString::number(from.x() + 60), QString::number(from.y() + 45), QStringLiteral("mousemove"),
             QString::number(to.x()), QString::number(to.y()), QStringLiteral("mouseup"),
             QStringLiteral("1")});

    const QImage saved = waitForScreenshot(0);
    ASSERT_FALSE(saved.isNull());
    const QImage expected = patternImage(client.size(), 77).copy(QRect(QPoint(50, 40), QSize(120, 90)));
    EXPECT_EQ(saved.size(), QSize(120, 90));
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), expected);

    // The hand-offs after the save: the announcement, the preview thumbnail (not the editor, as
    // the settings say) and the clipboard, which another X client (this one) can paste from.
    EXPECT_TRUE(app.waitForTrace(
        QStringLiteral("capture completed 120x90 ") + AppFiles::savedScreenshots().first(), 5000));
    EXPECT_TRUE(
        QTest::qWaitFor([] { return AppFiles::isWindowVisible(QStringLiteral("Quillshot Preview")); }, 5000))
        << "the preview thumbnail never appeared";
    QImage pasted;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            pasted = QGuiApplication::clipboard()->image();
            return !pasted.isNull();
        },
        5000))
        << "nothing to paste";
    EXPECT_EQ(pasted.convertToFormat(QImage::Format_RGB32), expected);
}

// One capture at a time: the capture shortcut pressed during a selection brings up no picker
// over the dimmed overlay, so "4" saves no picture of it; the selection goes on alone and saves
// its region, the only file.
TEST_F(CaptureEndToEndScreenTest, SecondShortcutDuringASelectionLeavesOneOverlayAndNoSecondFile)
{
    ASSERT_NO_FATAL_FAILURE(openModePicker());
    xdotool({QStringLiteral("key"), QStringLiteral("1")});
    const QRect client = pattern.clientRect();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage onScreen =
                DisplayServer::standard().grab(QRect(client.topLeft() + QPoint(100, 60), QSize(1, 1)));
            return !onScreen.isNull() && onScreen.pixelColor(0, 0).red() < 90;
        },
        5000))
        << "the selection overlay never appeared";
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return !AppFiles::isWindowVisible(QStringLiteral("Quillshot Mode Picker")); }, 5000));
    const qsizetype windows = appWindows().size();

    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+1")});
    ASSERT_TRUE(app.waitForTrace(QStringLiteral("capture command ignored: a capture is in progress"), 5000))
        << "the shortcut never reached the app";
    xdotool({QStringLiteral("key"), QStringLiteral("4")});
    EXPECT_FALSE(AppFiles::isWindowVisible(QStringLiteral("Quillshot Mode Picker")));
    EXPECT_EQ(appWindows().size(), windows) << "a second overlay or picker came up";

    const QPoint from = client.topLeft() + QPoint(50, 40);
    const QPoint to = from + QPoint(120, 90);
    xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
             QString::number(from.x() + 60), QString::number(from.y() + 45), QStringLiteral("mousemove"),
             QString::number(to.x()), QString::number(to.y()), QStringLiteral("mouseup"),
             QStringLiteral("1")});
    const QImage saved = waitForScreenshot(0);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(120, 90));
    EXPECT_TRUE(app.waitForTrace(QStringLiteral("capture completed 120x90"), 5000));
    // The shortcut's "4" had its chance long ago: still the one file.
    EXPECT_EQ(AppFiles::savedScreenshots().size(), 1)
        << AppFiles::savedScreenshots().join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(app.hasTrace(QStringLiteral("capture completed 1920x1080")));
}

TEST_F(CaptureEndToEndScreenTest, ShortcutThenFourSavesTheWholeMonitor)
{
    ASSERT_NO_FATAL_FAILURE(openModePicker());
    xdotool({QStringLiteral("key"), QStringLiteral("4")});

    const QImage saved = waitForScreenshot(0);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(1920, 1080));
    const QRect client = pattern.clientRect();
    EXPECT_TRUE(showsPattern(saved, client.topLeft(), client.size(), 77));
}

// The full-screen mode starts from the still the picker held, which then stays in use while the
// name is asked for, the file is written and the copy notice is built.
TEST_F(CaptureEndToEndNamePromptScreenTest, ShortcutThenFourThenANameSavesTheWholeMonitorUnderThatName)
{
    ASSERT_NO_FATAL_FAILURE(openModePicker());
    xdotool({QStringLiteral("key"), QStringLiteral("4")});
    ASSERT_TRUE(
        QTest::qWaitFor([] { return AppFiles::isWindowVisible(QStringLiteral("Name Screenshot")); }, 10000))
        << "the name prompt never appeared";
    // The panel takes the keyboard with the default name selected: typing replaces it.
    ASSERT_TRUE(QTest::qWaitFor([] { return hasKeyboardFocus(QStringLiteral("Name Screenshot")); }, 10000))
        << "the name prompt never took the keyboard";
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
             QStringLiteral("whole monitor")});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});

    const QString path = QDir(AppFiles::screenshotFolder()).filePath(QStringLiteral("whole monitor.png"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(path); }, 10000))
        << "no " << path.toStdString() << "; the folder holds: "
        << QDir(AppFiles::screenshotFolder()).entryList(QDir::Files).join(QStringLiteral(", ")).toStdString();
    const QImage saved(path);
    EXPECT_EQ(saved.size(), QSize(1920, 1080));
    const QRect client = pattern.clientRect();
    EXPECT_TRUE(showsPattern(saved, client.topLeft(), client.size(), 77));
    EXPECT_TRUE(app.waitForTrace(QStringLiteral("capture completed 1920x1080 whole monitor.png"), 5000));
    EXPECT_TRUE(
        QTest::qWaitFor([] { return AppFiles::isWindowVisible(QStringLiteral("Quillshot Preview")); }, 5000))
        << "the preview thumbnail never appeared";
    // A second capture from a fresh still, after the first one's still is gone.
    ASSERT_NO_FATAL_FAILURE(openModePicker());
    xdotool({QStringLiteral("key"), QStringLiteral("4")});
    ASSERT_TRUE(
        QTest::qWaitFor([] { return AppFiles::isWindowVisible(QStringLiteral("Name Screenshot")); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([] { return hasKeyboardFocus(QStringLiteral("Name Screenshot")); }, 10000))
        << "the name prompt never took the keyboard";
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(QTest::qWaitFor([] { return !AppFiles::savedScreenshots().isEmpty(); }, 10000))
        << "the default name's screenshot never appeared";
}

// A termination signal (a logout's kill, a hang-up) while the prompt waits: nobody will answer
// it, so the screenshot is saved under the name the prompt proposed, the log says so, and the
// app ends cleanly. The next start finds the file.
TEST_F(CaptureEndToEndNamePromptScreenTest, TerminationWithThePromptOpenSavesUnderTheProposedName)
{
    ASSERT_NO_FATAL_FAILURE(openModePicker());
    xdotool({QStringLiteral("key"), QStringLiteral("4")});
    ASSERT_TRUE(
        QTest::qWaitFor([] { return AppFiles::isWindowVisible(QStringLiteral("Name Screenshot")); }, 10000))
        << "the name prompt never appeared";
    ASSERT_TRUE(QTest::qWaitFor([] { return hasKeyboardFocus(QStringLiteral("Name Screenshot")); }, 10000));
    // Typed over, but never confirmed: the proposed name is what a quit saves under.
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
             QStringLiteral("half typed")});
    EXPECT_TRUE(AppFiles::savedScreenshots().isEmpty());

    EXPECT_TRUE(app.quit()) << "the signal did not end the app cleanly";
    const QStringList saved = AppFiles::savedScreenshots();
    ASSERT_EQ(saved.size(), 1)
        << "the folder holds: "
        << QDir(AppFiles::screenshotFolder()).entryList(QDir::Files).join(QStringLiteral(", ")).toStdString();
    const QImage image(QDir(AppFiles::screenshotFolder()).filePath(saved.first()));
    EXPECT_EQ(image.size(), QSize(1920, 1080));
    const QRect client = pattern.clientRect();
    EXPECT_TRUE(showsPattern(image, client.topLeft(), client.size(), 77));
    const QByteArray log = AppFiles::logText();
    EXPECT_TRUE(log.contains("quitting with the prompt open")) << "not logged";
    EXPECT_TRUE(log.contains(saved.first().toUtf8()))
        << "the log does not name " << saved.first().toStdString();

    AppProcess again;
    again.process().setProcessEnvironment(app.process().processEnvironment());
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitForTrace(QStringLiteral("launch finished"), 20000));
    EXPECT_EQ(AppFiles::savedScreenshots(), saved);
    EXPECT_FALSE(AppFiles::isWindowVisible(QStringLiteral("Name Screenshot")));
    EXPECT_TRUE(again.quit());
}

// The same user, whose chosen folder a file takes the place of while the prompt waits.
class CaptureEndToEndLostFolderScreenTest : public CaptureEndToEndNamePromptScreenTest {
protected:
    CaptureEndToEndLostFolderScreenTest()
    {
        settings.insert(QStringLiteral("savePath"), ChosenSaveFolder::path());
    }

    ChosenSaveFolder chosen;
};

// A termination signal while the prompt waits and the chosen folder can't take the file: nobody
// can fix the folder, and the clipboard goes with the process, so the screenshot is saved in the
// default folder under the proposed name, the log says why and where, no alert opens, and a second
// signal during the quit changes nothing. The next start finds the file where the log said.
TEST_F(CaptureEndToEndLostFolderScreenTest, TerminationWithThePromptOpenSavesInTheDefaultFolder)
{
    std::unique_ptr<AppProcess> next;
    for (const int signals : {1, 2}) {
        SCOPED_TRACE(signals == 1 ? "one signal" : "two signals");
        AppProcess& running = next ? *next : app;
        QDir(AppFiles::screenshotFolder()).removeRecursively();
        ASSERT_TRUE(chosen.reset());
        ASSERT_NO_FATAL_FAILURE(openModePicker());
        xdotool({QStringLiteral("key"), QStringLiteral("4")});
        ASSERT_TRUE(
            QTest::qWaitFor([] { return hasKeyboardFocus(QStringLiteral("Name Screenshot")); }, 10000))
            << "the name prompt never took the keyboard";
        ASSERT_TRUE(chosen.becomeAFile());

        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_TRUE(running.quit(signals, 5000)) << "the app did not end cleanly within 5 s";
        EXPECT_LT(elapsed.elapsed(), 5000);
        const QStringList saved = AppFiles::savedScreenshots();
        ASSERT_EQ(saved.size(), 1) << "not in the default folder";
        EXPECT_EQ(QImage(QDir(AppFiles::screenshotFolder()).filePath(saved.first())).size(),
                  QSize(1920, 1080));
        const QByteArray log = AppFiles::logText();
        EXPECT_TRUE(
            log.contains("Could not create image file in \xe2\x80\x9c~/shots\xe2\x80\x9d: Not a directory."))
            << "the log does not say why the chosen folder failed";
        EXPECT_TRUE(
            log.contains(QStringLiteral("Saved \u201c%1\u201d in \u201c~/Pictures/Quillshot\u201d instead.")
                             .arg(saved.first())
                             .toUtf8()))
            << "the log does not say where the capture went";
        EXPECT_FALSE(running.hasTrace(QStringLiteral("alert shown"))) << "a window opened during the quit";
        EXPECT_EQ(QFileInfo(ChosenSaveFolder::path()).size(), 0)
            << "what stands in the chosen folder's place is left alone";

        // The next start finds the file where the log said.
        next = std::make_unique<AppProcess>();
        next->process().setProcessEnvironment(app.process().processEnvironment());
        ASSERT_TRUE(next->start());
        ASSERT_TRUE(next->waitForTrace(QStringLiteral("launch finished"), 20000));
        QTest::qWait(300);
        EXPECT_EQ(AppFiles::savedScreenshots(), saved);
    }
    EXPECT_TRUE(next->quit());
}

TEST_F(CaptureEndToEndScreenTest, ShortcutThenThreeSavesTheFrontWindowWithItsFrame)
{
    // Another app's window in front of the first and under the place where the picker shows, so
    // a capture that still held the picker or missed the decorations differs in its pixels.
    const QString title = QStringLiteral("front pattern");
    PatternWindowProcess front;
    ASSERT_NO_FATAL_FAILURE(startInFront(front, title, QRect(700, 60, 300, 200), 150));
    const QRect client = front.clientRect();
    const QRect frame = frameAround(title, client);
    ASSERT_FALSE(frame.isEmpty()) << "the window manager did not announce the frame";
    ASSERT_GT(frame.top(), 0);
    ASSERT_LT(frame.top(), client.top()) << "no title bar to look for";
    const QImage onScreen = DisplayServer::standard().grab(frame);

    ASSERT_NO_FATAL_FAILURE(openModePicker());
    xdotool({QStringLiteral("key"), QStringLiteral("3")});

    const QImage saved = waitForScreenshot(0);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), frame.size());
    EXPECT_TRUE(showsPattern(saved, client.topLeft() - frame.topLeft(), client.size(), 150));
    // The title bar and borders are the window manager's, pixel for pixel.
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), onScreen.convertToFormat(QImage::Format_RGB32));
}

TEST_F(CaptureEndToEndScreenTest, DelayedFullscreenFromTheTrayMenuCountsThreeTwoOneThenSaves)
{
    // A window under the middle of the screen, where the badge shows; its blue is too dark to pass
    // for the badge's white figures, and it is nowhere near as dark as the badge.
    const QString title = QStringLiteral("middle pattern");
    PatternWindowProcess middle;
    ASSERT_NO_FATAL_FAILURE(startInFront(middle, title, QRect(760, 390, 400, 300), 20));
    const QRect client = middle.clientRect();
    const QRect badge(960 - 60, 540 - 60, 120, 120);
    ASSERT_TRUE(client.contains(badge));
    ASSERT_EQ(badgeNumber(DisplayServer::standard().grab(badge)), 0);

    const TrayMenu::Opening menu = TrayMenu::open(app);
    ASSERT_TRUE(menu.docked) << "the tray item never appeared";
    ASSERT_TRUE(menu.opened()) << "a click on the tray item opened no menu";
    ASSERT_TRUE(menu.holdsKeyboard);
    // The app's windows with the menu open: the submenu is one more.
    const qsizetype withMenu = appWindows().size();

    // Down to "Capture with Delay", into it, down to "3 seconds → Fullscreen".
    xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
             QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Right")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return appWindows().size() > withMenu; }, 5000))
        << "the delay submenu never opened";
    xdotool(
        {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});

    // Watches the badge until the screenshot is there, noting each number it shows. A reading
    // counts once two grabs in a row agree, so a grab in the middle of a repaint is no number.
    QList<int> numbers;
    int pending = 0;
    QElapsedTimer pendingSince;
    QElapsedTimer sinceThree;
    qint64 savedAfter = -1;
    bool savedWhileCounting = false;
    const bool saved = QTest::qWaitFor(
        [&] {
            // -1: a badge whose figure is none of 0-9.
            const int number = badgeNumber(DisplayServer::standard().grab(badge));
            if (number != pending) {
                pending = number;
                pendingSince.start();
            } else if (number != 0 && (numbers.isEmpty() || numbers.last() != number)) {
                numbers.append(number);
                if (number == 3 && !sinceThree.isValid()) {
                    sinceThree = pendingSince;
                }
            }
            if (AppFiles::savedScreenshots().isEmpty()) {
                return false;
            }
            savedWhileCounting = number != 0;
            savedAfter = sinceThree.isValid() ? sinceThree.elapsed() : -1;
            return true;
        },
        15000);
    ASSERT_TRUE(saved) << "no screenshot appeared; numbers seen: " << testing::PrintToString(numbers);
    EXPECT_EQ(numbers, QList<int>({3, 2, 1}));
    EXPECT_FALSE(savedWhileCounting);
    // Three seconds from the first number to the capture; sampling may see the 3 a little late.
    EXPECT_GE(savedAfter, 2000);

    const QImage image = waitForScreenshot(0);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1920, 1080));
    // The badge was gone before the screen was taken.
    EXPECT_TRUE(showsPattern(image, client.topLeft(), client.size(), 20));
}

} // namespace
