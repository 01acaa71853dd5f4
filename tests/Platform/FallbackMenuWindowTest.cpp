// Without a tray host the app's menu is offered in a window with the same commands, and the
// window follows the menu as it changes.
#include "Platform/FallbackMenuWindow.h"
#include "Platform/QtAppChrome.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Finds the visible top-level widget carrying the fallback window's object name; returns null when
// none is shown.
FallbackMenuWindow* shownWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(FallbackMenuWindow::objectNameValue) &&
            widget->isVisible()) {
            return static_cast<FallbackMenuWindow*>(widget);
        }
    }
    return nullptr;
}

// Looks a button up by its exact text and returns null when no button has that title.
QPushButton* button(FallbackMenuWindow* window, const QString& title)
{
    for (QPushButton* candidate : window->findChildren<QPushButton*>()) {
        if (candidate->text() == title) {
            return candidate;
        }
    }
    return nullptr;
}

TEST(FallbackMenuWindowTest, WithoutATrayHostTheMenuIsAWindowThatFollowsIt)
{
    QtAppChrome chrome;
    // The offscreen platform has no tray, so showStatusItem must fall back to the window.
    ASSERT_FALSE(chrome.isTrayAvailable()) << "the offscreen platform has no tray";
    QMenu menu;
    int region = 0;
    QObject::connect(menu.addAction(QStringLiteral("Capture Region")), &QAction::triggered,
                     [&] { ++region; });
    menu.addSeparator();
    auto* delayed = new QMenu(QStringLiteral("Capture with Delay"), &menu);
    delayed->addAction(QStringLiteral("3 seconds \u2192 Region"));
    menu.addMenu(delayed);
    menu.addAction(QStringLiteral("a note"))->setEnabled(false);
    menu.addAction(QStringLiteral("Quit Quillshot"));

    chrome.showStatusItem(QIcon(), QStringLiteral("Quillshot"), &menu);
    EXPECT_TRUE(chrome.isStatusItemShown());
    FallbackMenuWindow* window = shownWindow();
    ASSERT_TRUE(window);
    // The separator and the disabled note get no buttons; the submenu and the enabled actions do.
    EXPECT_EQ(window->commandTitles(),
              (QStringList{QStringLiteral("Capture Region"), QStringLiteral("Capture with Delay"),
                           QStringLiteral("Quit Quillshot")}));
    // A submenu becomes the drop-down menu of its button rather than a command of its own.
    EXPECT_EQ(button(window, QStringLiteral("Capture with Delay"))->menu(), delayed);

    // Clicking the button triggers the matching QAction, which the counter records.
    button(window, QStringLiteral("Capture Region"))->click();
    EXPECT_EQ(region, 1);

    // The menu is rebuilt: the window shows the new commands and the old buttons are gone.
    menu.clear();
    // The submenu is deleted as part of the rebuild, so the window must no longer show a button
    // for it.
    delete delayed;
    menu.addAction(QStringLiteral("Stop Recording"));
    menu.addAction(QStringLiteral("Quit Quillshot"));
    // The window follows the menu asynchronously, so the test polls for up to 2000 ms instead of
    // checking at once.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return window->commandTitles() ==
                   QStringList{QStringLiteral("Stop Recording"), QStringLiteral("Quit Quillshot")};
        },
        2000));

    // Opening the status menu in fallback mode keeps the window shown.
    chrome.openStatusMenu();
    EXPECT_TRUE(window->isVisible());
}

} // namespace
