// The real app on the test display, with an xterm and another program's window under the place
// where its tray menu opens: a full-screen capture chosen in that menu is the screen exactly as
// `import` sees it afterwards, with neither the menu nor the hole it leaves until the windows
// below have painted again; run after run, also with every processor busy.
#include "Platform/X11DisplayServer.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/PatternWindow.h"
#include "support/ReturningUser.h"
#include "support/TestEnvironment.h"
#include "support/TrayMenu.h"
#include "support/Xdotool.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The whole screen as another client reads it, through ImageMagick's import.
QImage importScreen()
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("screen.png"));
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

// Where two pictures of the same size differ, pixel by pixel (the unused byte of 32-bit RGB
// left out); empty when they are the same.
QString difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size()) {
        return QStringLiteral("sizes differ");
    }
    qsizetype count = 0;
    QRect box;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                ++count;
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    if (count == 0) {
        return {};
    }
    return QStringLiteral("%1 pixels differ within %2,%3 %4x%5")
        .arg(count)
        .arg(box.x())
        .arg(box.y())
        .arg(box.width())
        .arg(box.height());
}

// Busy loops on all processors but one while it lives. They run at the lowest priority: the
// app and the display server still have to wait for a turn behind them, but the other tests that
// run beside this one are not starved into missing their own time bounds.
class CpuLoad {
public:
    CpuLoad()
    {
        const int loops = std::clamp(QThread::idealThreadCount() - 1, 1, 8);
        for (int i = 0; i < loops; ++i) {
            auto& loop = m_loops.emplace_back(std::make_unique<QProcess>());
            loop->start(QStringLiteral("nice"),
                        {QStringLiteral("-n"), QStringLiteral("19"), QStringLiteral("sh"),
                         QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            loop->waitForStarted(5000);
        }
    }
    ~CpuLoad()
    {
        for (auto& loop : m_loops) {
            loop->kill();
            loop->waitForFinished(5000);
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_loops;
};

class TrayCaptureScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Nothing of the app appears after the capture: no editor, preview or clipboard notice
        // that the comparison would have to leave out.
        ASSERT_TRUE(AppProcess::writeSettings(ReturningUser::savingCapturesOnly()));
        QDir(AppFiles::screenshotFolder()).removeRecursively();

        // Under the tray menu, which opens at the top right: a terminal, which paints what it
        // lost at once, and a Qt program's window, which paints on its next turn.
        xterm.start(QStringLiteral("xterm"),
                    {QStringLiteral("-T"), QStringLiteral("under the menu"), QStringLiteral("-geometry"),
                     QStringLiteral("70x24+1380+60"), QStringLiteral("-e"), QStringLiteral("sh"),
                     QStringLiteral("-c"), QStringLiteral("seq 1 200; exec sleep 1000")});
        ASSERT_TRUE(xterm.waitForStarted(5000)) << "xterm is not installed";
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return !Xdotool::visibleWindowGeometry(QStringLiteral("^under the menu$")).isEmpty(); },
            10000));
        ASSERT_TRUE(pattern.start(QSize(360, 220), QPoint(1540, 240)));

        auto environment = AppProcess::environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.process().setProcessEnvironment(environment);
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch finished"), 20000));
        // Nobody is signed in: the sign-in window comes up first; the user closes it.
        ASSERT_TRUE(app.waitForTrace(QStringLiteral("onboarding window at"), 20000));
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                return Xdotool::run({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--name"), QStringLiteral("^Sign in to Quillshot$"),
                                     QStringLiteral("windowclose")});
            },
            10000));
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return Xdotool::visibleWindowGeometry(QStringLiteral("^Sign in to Quillshot$")).isEmpty(); },
            5000));
    }

    void TearDown() override
    {
        EXPECT_TRUE(app.quit());
        xterm.kill();
        xterm.waitForFinished(5000);
    }

    // Opens the tray menu and chooses "Capture Fullscreen"; the saved capture and the screen as
    // import reads it once the capture is saved.
    void captureFromTheMenu(QImage* saved, QImage* screen)
    {
        const qsizetype before = AppFiles::savedScreenshots().size();
        const TrayMenu::Opening menu = TrayMenu::open(app);
        ASSERT_TRUE(menu.docked) << "no tray item";
        ASSERT_TRUE(menu.opened()) << "a click on the tray item opened no menu";
        ASSERT_TRUE(menu.holdsKeyboard) << "the menu did not take the keyboard";
        // Let the menu paint and the programs settle under it.
        QTest::qWait(300);
        // "Capture Region", "Capture Window", "Capture Fullscreen".
        ASSERT_TRUE(Xdotool::run({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"),
                                  QStringLiteral("Down"), QStringLiteral("Return")}));
        const QString name = AppFiles::waitForNewScreenshot(before, 15000);
        ASSERT_FALSE(name.isEmpty()) << "no screenshot was saved; the app said:\n"
                                     << app.traceLines()
                                            .mid(std::max<qsizetype>(0, app.traceLines().size() - 8))
                                            .join('\n')
                                            .toStdString();
        *saved =
            QImage(QDir(AppFiles::screenshotFolder()).filePath(name)).convertToFormat(QImage::Format_RGB32);
        *screen = importScreen();
    }

    QProcess xterm;
    PatternWindowProcess pattern;
    AppProcess app;
};

TEST_F(TrayCaptureScreenTest, AFullscreenCaptureFromTheMenuIsTheScreenWithoutTheMenu)
{
    // Without the wait, 7 captures in 9 held the menu or its hole; a few in a row, half of them
    // with the processors busy, show it is gone.
    constexpr int kRuns = 6;
    for (int run = 0; run < kRuns; ++run) {
        const bool loaded = run >= kRuns / 2;
        SCOPED_TRACE(loaded ? "under load" : "idle");
        SCOPED_TRACE(run);
        std::unique_ptr<CpuLoad> load = loaded ? std::make_unique<CpuLoad>() : nullptr;
        QImage saved;
        QImage screen;
        ASSERT_NO_FATAL_FAILURE(captureFromTheMenu(&saved, &screen));
        load.reset();
        ASSERT_EQ(saved.size(), QSize(1920, 1080));
        EXPECT_EQ(difference(saved, screen), QString());
        EXPECT_TRUE(showsPattern(saved, pattern.clientRect().topLeft(), pattern.clientRect().size(), 77));
    }
    // Each command waited for the repaint it could see, not for a fixed time.
    // The last capture's line may still be in the pipe when its file appears.
    QStringList waits;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            waits = app.traceLines().filter(QStringLiteral("menu command after"));
            return waits.size() >= kRuns;
        },
        5000))
        << waits.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(waits.size(), kRuns) << waits.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(waits.filter(QStringLiteral("fixed pause")).isEmpty())
        << waits.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(waits.filter(QStringLiteral("uncovered area repainted")).isEmpty())
        << waits.join(QLatin1Char('\n')).toStdString();
}

} // namespace
