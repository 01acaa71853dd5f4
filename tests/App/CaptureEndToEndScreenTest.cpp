// The real app on the test display, driven only through X like a user: the capture shortcut opens
// the mode picker, its keys start a region or full-screen capture, and the picture lands in the
// save folder as a PNG.
#include "Platform/X11DisplayServer.h"
#include "support/AppProcess.h"
#include "support/PatternWindow.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace {

void xdotool(const QStringList& arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

QString saveFolder()
{
    return QDir::homePath() + QStringLiteral("/Pictures/Quillshot");
}

QStringList savedScreenshots()
{
    return QDir(saveFolder()).entryList({QStringLiteral("Screenshot *.png")}, QDir::Files, QDir::Time);
}

class CaptureEndToEndScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A returning user who wants the preview rather than the editor after each capture.
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                               QStringLiteral("/Quillshot");
        ASSERT_TRUE(QDir().mkpath(config));
        QFile file(config + QStringLiteral("/Quillshot.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("hasCompletedOnboardingV3"), true},
                                             {QStringLiteral("openEditorAfterCapture"), false},
                                             {QStringLiteral("copyToClipboard"), false},
                                             {QStringLiteral("playSound"), false}})
                       .toJson());
        file.close();
        QDir(saveFolder()).removeRecursively();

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
        EXPECT_TRUE(app.quit());
        EXPECT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 3000));
    }

    // Presses the capture shortcut and waits until the mode picker holds the keyboard.
    void openModePicker()
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
        xdotool({QStringLiteral("key"), QStringLiteral("super+shift+1")});
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                return QProcess::execute(QStringLiteral("xdotool"),
                                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--name"),
                                          QStringLiteral("Quillshot Mode Picker")}) == 0;
            },
            5000))
            << "the mode picker never appeared";
        // Probing takes the grab for a moment; the picker tries again until it has it.
        ASSERT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 5000))
            << "the mode picker never took the keyboard";
    }

    // Waits for a new screenshot file beyond the count given and loads it.
    QImage waitForScreenshot(qsizetype before)
    {
        QString name;
        const bool saved = QTest::qWaitFor(
            [&] {
                const QStringList files = savedScreenshots();
                if (files.size() <= before) {
                    return false;
                }
                name = files.first();
                return true;
            },
            10000);
        if (!saved) {
            ADD_FAILURE() << "no screenshot appeared in " << saveFolder().toStdString();
            return {};
        }
        // The file is renamed into place whole, so it is complete as soon as it is visible.
        return QImage(QDir(saveFolder()).filePath(name));
    }

    PatternWindowProcess pattern;
    AppProcess app;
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
    EXPECT_EQ(saved.size(), QSize(120, 90));
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32),
              patternImage(client.size(), 77).copy(QRect(QPoint(50, 40), QSize(120, 90))));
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

} // namespace
