// The real app, on a session of its own, with a save folder that can't take files any more: no
// capture is lost to it. During a run each capture goes to the default screenshots folder under a
// name of its own and the alert says where; at a quit the editor's unsaved markup goes the same way,
// the log says why and where, and the next start says where it is.
#include "support/AppFiles.h"
#include "support/AppOnSession.h"
#include "support/ChosenSaveFolder.h"
#include "support/ReturningUser.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QStringList screenshotsIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
}

TEST(SaveFallbackTest, CapturesIntoAFolderMadeAFileAreEachKeptInTheDefaultFolder)
{
    ChosenSaveFolder chosen;
    QDir(AppFiles::screenshotFolder()).removeRecursively();
    QJsonObject settings = ReturningUser::savingCapturesOnly();
    settings.insert(QStringLiteral("savePath"), ChosenSaveFolder::path());
    ASSERT_TRUE(AppProcess::writeSettings(settings));
    AppOnSession user;
    ASSERT_TRUE(user.start()) << "the app did not start on its own session";
    ASSERT_TRUE(chosen.becomeAFile());

    for (int capture = 1; capture <= 10; ++capture) {
        SCOPED_TRACE(testing::Message() << "capture " << capture);
        ASSERT_TRUE(user.pickMode(QStringLiteral("4"))) << "the mode picker never appeared";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return screenshotsIn(AppFiles::screenshotFolder()).size() == capture; }, 10000))
            << "the capture is not in the default folder";
        // The alerts stay open without holding the next capture up.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return user.app().traceLines().filter(QStringLiteral("alert shown: Capture Failed")).size() ==
                       capture;
            },
            5000));
        ASSERT_TRUE(user.waitUntilGone(QStringLiteral("^Quillshot Mode Picker$")));
    }
    const QStringList saved = screenshotsIn(AppFiles::screenshotFolder());
    EXPECT_EQ(saved.size(), 10);
    for (const QString& name : saved) {
        EXPECT_EQ(QImage(QDir(AppFiles::screenshotFolder()).filePath(name)).size(), QSize(1280, 800))
            << name.toStdString();
    }
    const QString log = QString::fromUtf8(AppFiles::logText());
    EXPECT_EQ(log.count(QStringLiteral(
                  "Could not create image file in \u201c~/shots\u201d: Not a directory. Saved ")),
              10)
        << log.toStdString();
    EXPECT_TRUE(user.app().quit());
}

TEST(SaveFallbackTest, MarkupWhoseOriginalsFolderIsMadeAFileIsKeptInTheDefaultFolderAtAQuit)
{
    ChosenSaveFolder chosen;
    QDir(AppFiles::screenshotFolder()).removeRecursively();
    QJsonObject settings = ReturningUser::savingCapturesOnly();
    settings.insert(QStringLiteral("savePath"), ChosenSaveFolder::path());
    settings.insert(QStringLiteral("openEditorAfterCapture"), true);
    ASSERT_TRUE(AppProcess::writeSettings(settings));
    AppOnSession user;
    ASSERT_TRUE(user.start()) << "the app did not start on its own session";
    ASSERT_TRUE(user.pickMode(QStringLiteral("4"))) << "the mode picker never appeared";
    ASSERT_TRUE(QTest::qWaitFor([] { return screenshotsIn(ChosenSaveFolder::path()).size() == 1; }, 10000));
    const QString original = screenshotsIn(ChosenSaveFolder::path()).first();
    ASSERT_TRUE(user.strokeInTheEditor()) << "the editor did not open";

    // The user moves the folder away and something else takes its name, the editor still open.
    ASSERT_TRUE(QDir().rename(ChosenSaveFolder::path(), ChosenSaveFolder::path() + QStringLiteral(".bak")));
    QFile blocker(ChosenSaveFolder::path());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_TRUE(user.app().quit()) << "the signal did not end the app cleanly";
    QDir(ChosenSaveFolder::path() + QStringLiteral(".bak")).removeRecursively();

    const QString annotated = QFileInfo(original).completeBaseName() + QStringLiteral("-annotated.png");
    EXPECT_EQ(screenshotsIn(AppFiles::screenshotFolder()), QStringList{annotated});
    EXPECT_EQ(QImage(QDir(AppFiles::screenshotFolder()).filePath(annotated)).size(), QSize(1280, 800));
    const QString log = QString::fromUtf8(AppFiles::logText());
    EXPECT_TRUE(log.contains(
        QStringLiteral("unsaved markup kept at quit as \"%1\" in \u201c~/Pictures/Quillshot\u201d "
                       "instead: Could not create image file in \u201c~/shots\u201d: Not a "
                       "directory.")
            .arg(annotated)))
        << log.toStdString();

    // The next start says where it is, once.
    ASSERT_TRUE(user.restart());
    const QString told =
        QStringLiteral("When Quillshot last quit, \u201c%1\u201d could not go into \u201c~/shots\u201d. "
                       "It is in \u201c~/Pictures/Quillshot\u201d.")
            .arg(annotated);
    EXPECT_TRUE(QTest::qWaitFor([&] { return AppFiles::logText().contains(told.toUtf8()); }, 5000))
        << AppFiles::logText().toStdString();
    EXPECT_TRUE(user.app().quit());
    ASSERT_TRUE(user.restart());
    QTest::qWait(500);
    EXPECT_EQ(AppFiles::logText().count(told.toUtf8()), 1) << "said again at a later start";
    EXPECT_TRUE(user.app().quit());
}

} // namespace
