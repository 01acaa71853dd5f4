// A logout ends every program at once, so a quit meets a machine with every core busy. The real app
// then still keeps what nobody can be asked about: unsaved markup on a 4K and an 8K screen of
// photo-like content, and a tall scrolling capture waiting on its name. Encoding those takes
// seconds on such a machine, which is never taken for a disk that stopped answering, and the app
// still ends within about 5 seconds.
#include "support/AppFiles.h"
#include "support/AppOnSession.h"
#include "support/AppProcess.h"
#include "support/ReturningUser.h"
#include "support/ScrollCaptureStart.h"
#include "support/ScrollingXterm.h"
#include "support/TestImages.h"
#include "support/Xdotool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <list>

namespace {

// As many busy processes as there are cores, for as long as this lives.
class BusyMachine {
public:
    BusyMachine()
    {
        for (int core = 0; core < QThread::idealThreadCount(); ++core) {
            QProcess& spinner = m_spinners.emplace_back();
            spinner.start(QStringLiteral("sh"),
                          {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            spinner.waitForStarted(5000);
        }
    }
    ~BusyMachine()
    {
        for (QProcess& spinner : m_spinners) {
            spinner.kill();
            spinner.waitForFinished(5000);
        }
    }

private:
    std::list<QProcess> m_spinners;
};

// Past Qt's allocation limit for images as large as these.
QImage readWhole(const QString& path)
{
    QImageReader reader(path);
    reader.setAllocationLimit(0);
    return reader.read();
}

TEST(QuitUnderLoadScreenTest, UnsavedMarkupOnA4KAnd8KScreenIsKept)
{
    for (const QSize screen : {QSize(3840, 2160), QSize(7680, 4320)}) {
        SCOPED_TRACE(testing::Message() << screen.width() << " x " << screen.height());
        QDir(AppFiles::screenshotFolder()).removeRecursively();
        QJsonObject settings = ReturningUser::savingCapturesOnly();
        settings.insert(QStringLiteral("openEditorAfterCapture"), true);
        ASSERT_TRUE(AppProcess::writeSettings(settings));
        QTemporaryDir pictures;
        const QString photo = pictures.filePath(QStringLiteral("photo.png"));
        ASSERT_TRUE(TestImages::photoLike(screen).save(photo, "PNG", 0));

        AppOnSession user(screen);
        ASSERT_TRUE(user.session().start()) << "no private X session";
        ASSERT_TRUE(user.session().setDesktopPicture(photo));
        ASSERT_TRUE(user.restart()) << "the app did not start";
        ASSERT_TRUE(user.pickMode(QStringLiteral("4"))) << "the mode picker never appeared";
        const QString name = AppFiles::waitForNewScreenshot(0, 20000);
        ASSERT_FALSE(name.isEmpty()) << "the capture was not saved";
        ASSERT_TRUE(user.strokeInTheEditor()) << "the editor did not open";

        QElapsedTimer elapsed;
        {
            const BusyMachine busy;
            elapsed.start();
            ::kill(user.pid(), SIGTERM);
            ASSERT_TRUE(user.app().process().waitForFinished(30000)) << "the app did not end";
        }
        EXPECT_LT(elapsed.elapsed(), 6000) << "the quit took " << elapsed.elapsed() << " ms";
        EXPECT_EQ(user.app().process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(user.app().process().exitCode(), 0);

        const QString annotated = QFileInfo(name).completeBaseName() + QStringLiteral("-annotated.png");
        const QImage original = readWhole(QDir(AppFiles::screenshotFolder()).filePath(name));
        const QImage copy = readWhole(QDir(AppFiles::screenshotFolder()).filePath(annotated));
        const QString log = QString::fromUtf8(AppFiles::logText());
        ASSERT_EQ(copy.size(), screen) << log.toStdString();
        EXPECT_NE(copy.convertToFormat(QImage::Format_RGB32), original.convertToFormat(QImage::Format_RGB32))
            << "the stroke is not in the copy";
        EXPECT_NE(original.pixel(screen.width() / 3, screen.height() / 3), original.pixel(0, 0))
            << "the capture is not of the photo";
        EXPECT_FALSE(log.contains(QStringLiteral("not answering"))) << log.toStdString();
        EXPECT_TRUE(QDir(AppFiles::screenshotFolder())
                        .entryList({QStringLiteral(".*.part")}, QDir::Hidden | QDir::Files)
                        .isEmpty());
    }
}

// A page of some 40,000 pixels, 1600 wide, joined by a scrolling capture and waiting on its name
// when the session ends.
TEST(QuitUnderLoadScreenTest, ATallScrollingCaptureAtItsNamePromptIsKept)
{
    QDir(AppFiles::screenshotFolder()).removeRecursively();
    QJsonObject settings = ReturningUser::savingCapturesOnly();
    settings.insert(QStringLiteral("promptForFileName"), true);
    ASSERT_TRUE(AppProcess::writeSettings(settings));
    AppProcess app;
    QProcessEnvironment environment = AppProcess::environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    app.process().setProcessEnvironment(environment);
    ASSERT_TRUE(app.start({QStringLiteral("--background")}));
    ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch finished"), 20000));

    ScrollingXterm xterm;
    const QRect text = xterm.start(QStringLiteral("182x52+0+0"), QStringLiteral("seq -w 1 2500"), 3000);
    ASSERT_TRUE(text.isValid()) << xterm.problem().toStdString();
    ASSERT_GE(text.width(), 1600);
    const QRect area(text.topLeft(), QSize(1600, text.height()));
    ASSERT_FALSE(ScrollCaptureStart::begin(area).isNull());
    // The run ends by itself at the page's foot and asks for the name.
    ASSERT_TRUE(QTest::qWaitFor([] { return AppFiles::isWindowVisible(QStringLiteral("^Name Screenshot$")); },
                                180000))
        << "the name prompt never appeared";

    QElapsedTimer elapsed;
    {
        const BusyMachine busy;
        elapsed.start();
        ASSERT_TRUE(app.quit(1, 30000)) << "the app did not end cleanly";
    }
    EXPECT_LT(elapsed.elapsed(), 6000) << "the quit took " << elapsed.elapsed() << " ms";
    const QStringList saved = AppFiles::savedScreenshots();
    ASSERT_EQ(saved.size(), 1) << AppFiles::logText().toStdString();
    QImageReader reader(QDir(AppFiles::screenshotFolder()).filePath(saved.first()));
    reader.setAllocationLimit(0);
    const QImage page = reader.read();
    EXPECT_EQ(page.width(), 1600) << reader.errorString().toStdString();
    EXPECT_GE(page.height(), 40000);
    EXPECT_FALSE(AppFiles::logText().contains("not answering")) << AppFiles::logText().toStdString();
}

} // namespace
