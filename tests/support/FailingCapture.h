#pragma once

#include "Platform/X11DisplayServer.h"
#include "support/AppFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

// A capture of the real app on the test display that cannot be saved, as a user meets it: the
// save folder has become a regular file, the user takes a full-screen capture through the mode
// picker and dismisses the "Capture Failed" alert.
namespace FailingCapture {

// ~/Pictures/Quillshot as a regular file, so every save fails.
inline void breakSaveFolder()
{
    const QString pictures = QDir::homePath() + QStringLiteral("/Pictures");
    ASSERT_TRUE(QDir().mkpath(pictures));
    QFile saveFolder(pictures + QStringLiteral("/Quillshot"));
    ASSERT_TRUE(saveFolder.open(QIODevice::WriteOnly | QIODevice::Truncate));
    saveFolder.write("not a folder\n");
}

// The first visible window with exactly that title; empty when there is none.
inline QString visibleWindow(const QString& title)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QLatin1Char('^') + title + QLatin1Char('$')});
    search.waitForFinished(5000);
    return QString::fromLatin1(search.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).trimmed();
}

inline void xdotool(const QStringList& arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

// The capture shortcut, then 4 for full screen: the save fails and the alert says so; the user
// presses Return on it. The log then holds the failure. A loaded machine may miss a key while a
// grab settles: a press that changed nothing is repeated, as a user would.
inline void failFullScreenCaptureAndDismissTheAlert()
{
    const QString picker = QStringLiteral("Quillshot Mode Picker");
    ASSERT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
    bool pickerShown = false;
    for (int attempt = 0; attempt < 3 && !pickerShown; ++attempt) {
        xdotool({QStringLiteral("key"), QStringLiteral("super+shift+1")});
        pickerShown = QTest::qWaitFor([&] { return !visibleWindow(picker).isEmpty(); }, 4000);
    }
    ASSERT_TRUE(pickerShown) << "the mode picker never appeared";
    ASSERT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 5000));

    QString alert;
    for (int attempt = 0; attempt < 3 && alert.isEmpty(); ++attempt) {
        xdotool({QStringLiteral("key"), QStringLiteral("4")});
        QElapsedTimer waited;
        waited.start();
        // Either way the loop decides: an alert ends it, a missed key asks for another press.
        (void)QTest::qWaitFor(
            [&] {
                alert = visibleWindow(QStringLiteral("Capture Failed"));
                const bool missed = waited.elapsed() > 3000 && !visibleWindow(picker).isEmpty();
                return !alert.isEmpty() || missed;
            },
            10000);
    }
    ASSERT_FALSE(alert.isEmpty()) << "no alert for the failed capture";
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), alert});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(
        QTest::qWaitFor([] { return visibleWindow(QStringLiteral("Capture Failed")).isEmpty(); }, 5000))
        << "the alert stayed";
    EXPECT_TRUE(AppFiles::logText().contains("[HotkeyService] capture.fullscreen failed"));
}

} // namespace FailingCapture
