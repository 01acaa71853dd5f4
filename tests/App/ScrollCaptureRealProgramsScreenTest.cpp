// Scrolling capture of real programs, through the real app driven like a user with xdotool: the
// capture shortcut, "2", a drag over the program's text, Start. Every program shows lines that
// carry their number as coloured cells (support/LineMarkers); the saved image must hold each
// line from the first visible one to the last one exactly once, in order and whole.
#include "Platform/X11DisplayServer.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/ChosenSaveFolder.h"
#include "support/LineMarkers.h"
#include "support/ProcessStatus.h"
#include "support/ReturningUser.h"
#include "support/ScrollCaptureStart.h"
#include "support/TrayMenu.h"
#include "support/Xdotool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <utility>

namespace {

bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

QRect windowGeometry(const QString& namePattern)
{
    return Xdotool::visibleWindowGeometry(namePattern);
}

// A program of another process, killed at the end of the test.
class Program {
public:
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess& process() { return m_process; }

    // Waits for the "ready X Y W H" line such programs print and returns the rectangle.
    QRect waitForReady(QStringList* extraLines = nullptr)
    {
        QRect rect;
        const bool ready = QTest::qWaitFor(
            [&] {
                while (m_process.canReadLine()) {
                    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                    const QStringList parts = line.split(QLatin1Char(' '));
                    if (parts.first() == QLatin1String("ready") && parts.size() == 5) {
                        rect = QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
                    } else if (extraLines) {
                        extraLines->append(line);
                    }
                }
                return (rect.isValid() && (!extraLines || !extraLines->isEmpty())) ||
                       m_process.state() == QProcess::NotRunning;
            },
            20000);
        return ready ? rect : QRect();
    }

private:
    QProcess m_process;
};

class ScrollCaptureRealProgramsScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Each capture is saved without a prompt, preview or editor in the way.
        ASSERT_TRUE(AppProcess::writeSettings(appSettings()));
        QDir(AppFiles::screenshotFolder()).removeRecursively();

        // The app first: the program started after it comes up in front of its windows.
        auto environment = AppProcess::environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.process().setProcessEnvironment(environment);
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch finished"), 20000));
    }

    virtual QJsonObject appSettings() const { return ReturningUser::savingCapturesOnly(); }

    // Raises the program's window over everything else.
    static void bringToFront(const QString& namePattern)
    {
        xdotool({QStringLiteral("search"), QStringLiteral("--name"), namePattern,
                 QStringLiteral("windowactivate"), QStringLiteral("--sync")});
        QTest::qWait(300);
    }

    void TearDown() override
    {
        if (app.process().state() != QProcess::NotRunning) {
            EXPECT_TRUE(app.quit());
        }
        EXPECT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 3000));
    }

    // Shortcut, "2", a drag over the area, Start; then waits for the saved image. The app's
    // resident memory just before Start goes to *residentAtStart.
    QImage captureScrolling(const QRect& area, int savedWithinMilliseconds = 90000,
                            qint64* residentAtStart = nullptr)
    {
        if (!startScrolling(area, residentAtStart)) {
            return {};
        }
        const bool saved = app.waitForTrace(QStringLiteral("capture completed"), savedWithinMilliseconds);
        EXPECT_TRUE(saved) << "no scrolling capture was saved";
        return saved ? lastSaved() : QImage();
    }

    // Ends the app with that many termination signals, as a logout does; it is gone, having
    // exited cleanly, within the quit's bound.
    void quitWithinItsBound(int signals)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_TRUE(app.quit(signals, 5000)) << "the app did not end cleanly within 5 s";
        EXPECT_LT(elapsed.elapsed(), 5000);
    }

    // The newest capture in the save folder; its name goes to savedName.
    QImage lastSaved()
    {
        const QStringList files =
            QDir(AppFiles::screenshotFolder())
                .entryList({QStringLiteral("Screenshot *.png"), QStringLiteral("Screenshot *.jpeg")},
                           QDir::Files, QDir::Time);
        if (files.isEmpty()) {
            return {};
        }
        savedName = files.first();
        const QImage image(QDir(AppFiles::screenshotFolder()).filePath(savedName));
        image.save(
            QStringLiteral("%1/scroll-%2.png")
                .arg(QDir::tempPath(),
                     QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name())));
        return image;
    }

    // Shortcut, "2", a drag over the area and Start; false when a step never came.
    bool startScrolling(const QRect& area, qint64* residentAtStart = nullptr)
    {
        startButton = ScrollCaptureStart::begin(area, [&] {
            if (residentAtStart) {
                *residentAtStart = ProcessStatus::bytes("VmRSS", app.process().processId());
            }
        });
        return !startButton.isNull();
    }

    // The lines from the first one in view (the first or second of the page) to the last.
    void expectLines(const QImage& image, int last, const QList<int>& gaps = {})
    {
        ASSERT_FALSE(image.isNull());
        const auto reading = LineMarkers::read(image);
        ASSERT_FALSE(reading.lines.isEmpty()) << "no marked line in the image";
        const int first = reading.lines.first().number;
        EXPECT_LE(first, 1);
        const QString problems = LineMarkers::check(reading, image, first, last, gaps);
        EXPECT_TRUE(problems.isEmpty()) << problems.toStdString();
    }

    AppProcess app;
    QTemporaryDir scratch;
    // The file the last capture was saved in.
    QString savedName;
    // Where the pointer clicked Start.
    QPoint startButton;
};

// A file of marked lines as a terminal shows them: coloured cells, then the number and words.
bool writeMarkedLines(QFile& text, int lines)
{
    if (!text.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QStringList words =
        QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa").split(QLatin1Char(' '));
    for (int number = 0; number < lines; ++number) {
        QString line;
        for (int index : LineMarkers::cellColourIndices(number)) {
            line += QStringLiteral("\x1b[48;5;%1m ").arg(index);
        }
        line += QStringLiteral("\x1b[0m \x1b[%1mline %2")
                    .arg(31 + number % 6)
                    .arg(number, 4, 10, QLatin1Char('0'));
        for (int k = 0; k < 6; ++k) {
            line += QLatin1Char(' ') + words[(number + k) % words.size()];
        }
        text.write(
            (line + QStringLiteral("\x1b[0m") + (number + 1 < lines ? QStringLiteral("\n") : QString()))
                .toUtf8());
    }
    text.close();
    return true;
}

// The numbers of the first and last marked lines in the rectangle of the screen; -1 for none.
std::pair<int, int> shownLines(const QRect& rect)
{
    const auto reading = LineMarkers::read(DisplayServer::standard().grab(rect));
    if (reading.lines.isEmpty()) {
        return {-1, -1};
    }
    return {reading.lines.first().number, reading.lines.last().number};
}

// An xterm holding the file's lines in its scrollback, scrolled back to the first; its client
// rectangle. Output still arriving carries the view back down to the end, and a busy machine takes
// a while over thousands of lines: the view goes back to the top once the last line is on screen.
QRect startXterm(Program& xterm, const QString& file, int lines)
{
    xterm.process().start(
        QStringLiteral("xterm"),
        {QStringLiteral("-T"), QStringLiteral("scroll xterm"), QStringLiteral("-geometry"),
         QStringLiteral("80x24+40+80"), QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"),
         QStringLiteral("-fs"), QStringLiteral("11"), QStringLiteral("-sl"), QString::number(lines + 100),
         QStringLiteral("-xrm"),
         QStringLiteral("XTerm*VT100.translations: #override Shift<Key>Home: scroll-to(begin)"),
         QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("cat \"$0\"; exec sleep 600"), file});
    if (!xterm.process().waitForStarted(5000)) {
        ADD_FAILURE() << "xterm is not installed";
        return {};
    }
    QRect client;
    if (!QTest::qWaitFor(
            [&] {
                client = windowGeometry(QStringLiteral("^scroll xterm$"));
                return client.isValid();
            },
            10000)) {
        ADD_FAILURE() << "no xterm window";
        return {};
    }
    // Inside xterm's 2-pixel inner border.
    const QRect text = client.adjusted(2, 2, -2, -2);
    if (!QTest::qWaitFor([&] { return shownLines(text).second == lines - 1; }, 60000)) {
        ADD_FAILURE() << "xterm never showed the last line";
        return {};
    }
    const bool atTop = QTest::qWaitFor(
        [&] {
            xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^scroll xterm$"),
                     QStringLiteral("windowactivate"), QStringLiteral("--sync"), QStringLiteral("key"),
                     QStringLiteral("shift+Home")});
            // The first line touches the top edge, where a marker may not read as whole.
            return QTest::qWaitFor(
                [&] {
                    const int first = shownLines(text).first;
                    return first == 0 || first == 1;
                },
                2000);
        },
        20000);
    if (!atTop) {
        ADD_FAILURE() << "xterm did not scroll back to the first line";
        return {};
    }
    return client;
}

// An xterm of that many marked lines written into the folder, scrolled back to the first; the
// rectangle of its text, inside its 2-pixel inner border. Empty, with a failure, when it never got
// there.
QRect xtermOfMarkedLines(Program& xterm, const QTemporaryDir& folder, int lines)
{
    QFile text(folder.filePath(QStringLiteral("lines.txt")));
    if (!writeMarkedLines(text, lines)) {
        ADD_FAILURE() << "could not write " << text.fileName().toStdString();
        return {};
    }
    const QRect client = startXterm(xterm, text.fileName(), lines);
    return client.isValid() ? client.adjusted(2, 2, -2, -2) : QRect();
}

TEST_F(ScrollCaptureRealProgramsScreenTest, Xterm)
{
    constexpr int lines = 60;
    Program xterm;
    const QRect area = xtermOfMarkedLines(xterm, scratch, lines);
    ASSERT_TRUE(area.isValid());
    const QImage image = captureScrolling(area);
    expectLines(image, lines - 1);
}

// Longer than the 100 screens a capture keeps: the capture ends at the last of them, saves the
// lines up to there whole and in order, down to the view the terminal was left at, and says in an
// alert that waits for its OK that the rest was not captured. While the alert waits, the app
// holds neither the frames nor the image any more, and new captures and the tray menu work.
TEST_F(ScrollCaptureRealProgramsScreenTest, XtermLongerThanTheCapStopsWithANotice)
{
    constexpr int lines = 3000;
    Program xterm;
    const QRect area = xtermOfMarkedLines(xterm, scratch, lines);
    ASSERT_TRUE(area.isValid());
    qint64 residentAtStart = -1;
    const QImage image = captureScrolling(area, 300000, &residentAtStart);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(app.waitForTrace(
        QStringLiteral("scroll alert: Scroll Capture: Stopped after 100 screens; the rest was not captured."),
        10000));
    const auto reading = LineMarkers::read(image);
    ASSERT_FALSE(reading.lines.isEmpty());
    const int last = reading.lines.last().number;
    EXPECT_LT(last, lines - 1) << "the page fit into the cap after all";
    expectLines(image, last);

    // The alert is up until its OK; the keys go to whichever window has the focus, as a user's do.
    const QString alert = QStringLiteral("^Scroll Capture$");
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowGeometry(alert).isValid(); }, 10000))
        << "no alert on screen";
    // Held until OK, the frames and the image came to several times the image (+186 MiB for a
    // 52 MiB image); what a run may leave behind is well under half of it.
    const qint64 residentAtAlert = ProcessStatus::bytes("VmRSS", app.process().processId());
    const qint64 imageBytes = qint64(image.width()) * image.height() * 4;
    ASSERT_GT(residentAtStart, 0);
    EXPECT_LT(residentAtAlert - residentAtStart, imageBytes / 2)
        << "resident " << residentAtStart / 1048576 << " MiB at Start, " << residentAtAlert / 1048576
        << " MiB while the alert waits; the image is " << imageBytes / 1048576 << " MiB";

    // The alert waits for its OK without making the app wait: the shortcut's picker takes its key
    // and saves a new capture, and a click on the tray icon opens the menu, the alert still up.
    const qsizetype saved = AppFiles::savedScreenshots().size();
    EXPECT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("super+shift+1")}));
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return AppFiles::isWindowVisible(QStringLiteral("Quillshot Mode Picker")); }, 10000))
        << "the mode picker never appeared";
    EXPECT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 5000))
        << "the mode picker never took the keyboard";
    EXPECT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("4")}));
    EXPECT_FALSE(AppFiles::waitForNewScreenshot(saved, 10000).isEmpty()) << "the picker's key did nothing";
    const TrayMenu::Opening menu = TrayMenu::open(app);
    EXPECT_TRUE(menu.opened()) << "the tray menu did not open";
    EXPECT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(windowGeometry(alert).isValid()) << "the alert went before its OK";

    EXPECT_TRUE(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                         alert, QStringLiteral("windowactivate"), QStringLiteral("--sync")}));
    EXPECT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !windowGeometry(alert).isValid(); }, 10000))
        << "the alert did not go on Return";

    // The 100th screen is the last thing saved: the terminal still shows it, and it ends where
    // the image ends.
    const auto view = LineMarkers::read(DisplayServer::standard().grab(area));
    ASSERT_FALSE(view.lines.isEmpty()) << "no marked line in the terminal";
    EXPECT_EQ(view.lines.last().number, last);
}

// Where the pointer is on the screen.
QPoint pointerLocation()
{
    QPoint location(-1, -1);
    const QStringList shell = Xdotool::output({QStringLiteral("getmouselocation"), QStringLiteral("--shell")})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : shell) {
        if (line.startsWith(QLatin1String("X="))) {
            location.setX(line.mid(2).toInt());
        } else if (line.startsWith(QLatin1String("Y="))) {
            location.setY(line.mid(2).toInt());
        }
    }
    return location;
}

// A termination signal (a logout, say) while the page scrolls: the run ends as Done would end it,
// what was joined so far is saved, whole and in order, and logged within the quit's bound, and the
// pointer goes back to where it was before the run took it.
TEST_F(ScrollCaptureRealProgramsScreenTest, TerminationDuringARunSavesWhatWasJoined)
{
    constexpr int lines = 3000;
    Program xterm;
    const QRect area = xtermOfMarkedLines(xterm, scratch, lines);
    ASSERT_TRUE(area.isValid());
    ASSERT_TRUE(startScrolling(area));
    // A few screens in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownLines(area).first > 60; }, 20000))
        << "the page never scrolled";

    quitWithinItsBound(1);
    const QImage image = lastSaved();
    ASSERT_FALSE(image.isNull()) << "nothing was saved";
    const auto reading = LineMarkers::read(image);
    ASSERT_FALSE(reading.lines.isEmpty());
    EXPECT_GT(reading.lines.last().number, 60) << "only the first screens were saved";
    EXPECT_LT(reading.lines.last().number, lines - 1);
    expectLines(image, reading.lines.last().number);
    const QByteArray log = AppFiles::logText();
    EXPECT_TRUE(log.contains("quitting during a scrolling capture")) << "not logged";
    EXPECT_TRUE(log.contains(savedName.toUtf8())) << "the log does not name " << savedName.toStdString();
    EXPECT_EQ(pointerLocation(), startButton) << "the pointer stayed where the run put it";
}

// The same user, who names each capture, while a file takes the chosen folder's place.
class ScrollCaptureLostFolderScreenTest : public ScrollCaptureRealProgramsScreenTest {
protected:
    QJsonObject appSettings() const override
    {
        QJsonObject settings = ReturningUser::savingCapturesOnly();
        settings.insert(QStringLiteral("promptForFileName"), true);
        settings.insert(QStringLiteral("savePath"), ChosenSaveFolder::path());
        return settings;
    }

    ChosenSaveFolder chosen;
};

// A termination signal while the stitched page waits on its name and the chosen folder can't take
// it: the page is saved in the default folder under the proposed name, the log says why and where,
// and no alert opens.
TEST_F(ScrollCaptureLostFolderScreenTest, TerminationWithThePromptOpenSavesInTheDefaultFolder)
{
    constexpr int lines = 60;
    Program xterm;
    const QRect area = xtermOfMarkedLines(xterm, scratch, lines);
    ASSERT_TRUE(area.isValid());
    ASSERT_TRUE(startScrolling(area));
    ASSERT_TRUE(
        QTest::qWaitFor([] { return AppFiles::isWindowVisible(QStringLiteral("^Name Screenshot$")); }, 60000))
        << "the name prompt never appeared";
    ASSERT_TRUE(chosen.becomeAFile());

    quitWithinItsBound(2);
    const QImage image = lastSaved();
    ASSERT_FALSE(image.isNull()) << "not in the default folder";
    expectLines(image, lines - 1);
    const QByteArray log = AppFiles::logText();
    EXPECT_TRUE(log.contains("Not a directory")) << "the log does not say why the chosen folder failed";
    EXPECT_TRUE(
        log.contains(QStringLiteral("Saved \u201c%1\u201d in \u201c~/Pictures/Quillshot\u201d instead.")
                         .arg(savedName)
                         .toUtf8()))
        << "the log does not say where the capture went";
    EXPECT_FALSE(app.hasTrace(QStringLiteral("alert"))) << "a window opened during the quit";
}

// The same with JPEG chosen as the format.
class ScrollCaptureJpegScreenTest : public ScrollCaptureRealProgramsScreenTest {
protected:
    QJsonObject appSettings() const override
    {
        QJsonObject settings = ReturningUser::savingCapturesOnly();
        settings.insert(QStringLiteral("imageFormat"), QStringLiteral("jpeg"));
        return settings;
    }
};

// A capture many screens tall that JPEG holds is saved as JPEG, whole, with no note about the
// format. (One taller than JPEG holds, saved as PNG with the note, needs more screens of a taller
// display than this one; the service's tests play it on a fake page.) JPEG blurs the line markers,
// so the height tells that every line is there once: the page from the first view's top to the
// last view's bottom, read off the terminal before and after.
TEST_F(ScrollCaptureJpegScreenTest, TallXtermCaptureIsSavedAsJpeg)
{
    constexpr int lines = 600;
    Program xterm;
    const QRect area = xtermOfMarkedLines(xterm, scratch, lines);
    ASSERT_TRUE(area.isValid());
    const auto firstView = LineMarkers::read(DisplayServer::standard().grab(area));
    // The first line read may be cut by the top edge: the next two give the pitch.
    ASSERT_GE(firstView.lines.size(), 3);
    const LineMarkers::Line& whole = firstView.lines.at(1);
    const int pitch = firstView.lines.at(2).top - whole.top;
    // Where line 0's marker would start, in rows below the first view's top.
    const int lineZeroTop = whole.top - whole.number * pitch;

    const QImage image = captureScrolling(area, 120000);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(savedName.endsWith(QStringLiteral(".jpeg"))) << savedName.toStdString();
    EXPECT_EQ(QImageReader(QDir(AppFiles::screenshotFolder()).filePath(savedName)).format(), "jpeg");
    const auto lastView = LineMarkers::read(DisplayServer::standard().grab(area));
    ASSERT_FALSE(lastView.lines.isEmpty());
    ASSERT_EQ(lastView.lines.last().number, lines - 1) << "the run ended at the last line";
    const int lastTop = lineZeroTop + (lines - 1) * pitch;
    EXPECT_EQ(image.height(), lastTop + area.height() - lastView.lines.last().top)
        << "pitch " << pitch << ", line " << whole.number << " at " << whole.top << " first, line "
        << lines - 1 << " at " << lastView.lines.last().top << " last, in " << area.height() << " rows";
    EXPECT_GT(image.height(), 10 * area.height());
    EXPECT_FALSE(app.hasTrace(QStringLiteral("scroll alert")));
}

// The Qt text page harness of the given kind; its viewport, and the other lines it printed.
QRect startTextPage(Program& page, const QStringList& arguments, int lines, QStringList* extraLines = nullptr)
{
    page.process().start(QStringLiteral(QUILLSHOT_BINARY_DIR "/tests/text_page_window"),
                         arguments + QStringList{QStringLiteral("--lines"), QString::number(lines),
                                                 QStringLiteral("--pos"), QStringLiteral("40,80")});
    return page.waitForReady(extraLines);
}

TEST_F(ScrollCaptureRealProgramsScreenTest, QtPlainTextEdit)
{
    constexpr int lines = 60;
    Program page;
    // The whole widget, scrollbar and all, as users often select it: the scrollbar's thumb
    // moves between frames.
    const QRect viewport = startTextPage(
        page, {QStringLiteral("--kind"), QStringLiteral("plain"), QStringLiteral("--whole")}, lines);
    ASSERT_TRUE(viewport.isValid());
    bringToFront(QStringLiteral("^text page$"));
    expectLines(captureScrolling(viewport), lines - 1);
}

TEST_F(ScrollCaptureRealProgramsScreenTest, QtTextBrowserWithPicturesAndRepeatedLines)
{
    constexpr int lines = 50;
    Program page;
    QStringList extra;
    const QRect viewport =
        startTextPage(page, {QStringLiteral("--kind"), QStringLiteral("browser")}, lines, &extra);
    ASSERT_TRUE(viewport.isValid());
    ASSERT_FALSE(extra.isEmpty());
    QList<int> gaps;
    for (const QString& gap : extra.first().split(QLatin1Char(' ')).mid(1)) {
        gaps.append(gap.toInt());
    }
    ASSERT_EQ(gaps.size(), lines);
    bringToFront(QStringLiteral("^text page$"));
    expectLines(captureScrolling(viewport), lines - 1, gaps);
}

TEST_F(ScrollCaptureRealProgramsScreenTest, Gtk3TextView)
{
    constexpr int lines = 60;
    Program page;
    auto environment = QProcessEnvironment::systemEnvironment();
    // Classic scrollbars beside the text, not overlay ones that fade in over it while scrolling.
    environment.insert(QStringLiteral("GTK_OVERLAY_SCROLLING"), QStringLiteral("0"));
    page.process().setProcessEnvironment(environment);
    page.process().start(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral(QUILLSHOT_TEST_FIXTURES "/../harness/gtk_text_page.py"),
                          QString::number(lines), QStringLiteral("40"), QStringLiteral("80"),
                          QStringLiteral("640"), QStringLiteral("420")});
    const QRect view = page.waitForReady();
    ASSERT_TRUE(view.isValid()) << "the GTK page did not start: "
                                << page.process().readAllStandardError().toStdString();
    bringToFront(QStringLiteral("^gtk text page$"));
    expectLines(captureScrolling(view), lines - 1);
}

TEST_F(ScrollCaptureRealProgramsScreenTest, ChromiumLongPage)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
        GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    }
    // Fixed-height blocks, so the distance between marked lines is known: lines of 20 pixels, a
    // run of identical lines after every tenth, a picture of 90 pixels after every 25th.
    constexpr int lines = 60;
    QList<int> gaps{0};
    QString html = QStringLiteral(
        "<!doctype html><html><head><title>scroll page</title><style>"
        "body { margin: 0; font: 14px 'DejaVu Sans Mono'; } div { height: 20px; line-height: 20px; "
        "white-space: pre; } i { display: inline-block; width: 10px; height: 20px; vertical-align: top; } "
        "img { display: block; width: 240px; height: 90px; }</style></head><body>");
    for (int number = 0; number < lines; ++number) {
        QString cells;
        for (const QColor& colour : LineMarkers::cellColours(number)) {
            cells += QStringLiteral("<i style=\"background: %1\"></i>").arg(colour.name());
        }
        html += QStringLiteral("<div>%1 line %2 alpha beta gamma delta</div>").arg(cells).arg(number);
        int gap = 20;
        if (number % 10 == 4) {
            for (int k = 0; k < 7; ++k) {
                html += QStringLiteral("<div>     = = = the same line = = =</div>");
            }
            gap += 7 * 20;
        }
        if (number % 25 == 12) {
            html +=
                QStringLiteral("<img src=\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' "
                               "width='240' height='90'%3E%3Crect width='240' height='90' fill='%23%1'/%3E"
                               "%3Ccircle cx='120' cy='45' r='30' fill='white'/%3E%3C/svg%3E\">")
                    .arg(QString::number(0x304060 + number * 0x010203, 16));
            gap += 90;
        }
        gaps.append(gap);
    }
    gaps.removeLast();
    html += QStringLiteral("</body></html>");
    QFile file(scratch.filePath(QStringLiteral("page.html")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(html.toUtf8());
    file.close();

    Program browser;
    browser.process().start(
        chromium, {QStringLiteral("--no-sandbox"),
                   QStringLiteral("--user-data-dir=") + scratch.filePath(QStringLiteral("profile")),
                   QStringLiteral("--no-first-run"), QStringLiteral("--disable-gpu"),
                   // No bar about --no-sandbox (which running as root needs) over the page.
                   QStringLiteral("--test-type"), QStringLiteral("--disable-smooth-scrolling"),
                   QStringLiteral("--hide-scrollbars"), QStringLiteral("--password-store=basic"),
                   QStringLiteral("--window-position=40,80"), QStringLiteral("--window-size=640,460"),
                   QStringLiteral("--app=file://") + file.fileName()});
    QRect client;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            client = windowGeometry(QStringLiteral("^scroll page$"));
            return client.isValid();
        },
        30000))
        << "chromium showed no window";
    QTest::qWait(1500);
    bringToFront(QStringLiteral("^scroll page$"));
    expectLines(captureScrolling(client.adjusted(0, 0, -20, 0)), lines - 1, gaps);
}

} // namespace
