// On a real X display with a tray host, the app's tray item appears.
#include "App/QuillshotApp.h"
#include "Platform/QtAppChrome.h"
#include "support/TestDefaults.h"

#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(TrayScreenTest, TrayItemAppearsWhenATrayHostRuns)
{
    ScopedMemoryDefaults defaults;
    QtAppChrome chrome;
    ASSERT_TRUE(QTest::qWaitFor([&] { return chrome.isTrayAvailable(); }, 5000))
        << "no tray host on the test display";
    QuillshotApp app({.chrome = chrome, .trace = {}});
    app.showScene();
    EXPECT_TRUE(QTest::qWaitFor([&] { return chrome.isStatusItemShown(); }, 5000));
}

} // namespace
