// The popup watch on the test display: a menu of this process over other programs' windows. When
// it closes for a command, the wait ends once what it covered is painted again (by an xterm), or at
// the limit when a program never paints what it was sent; a menu closed without a command leaves
// nothing to wait for.
#include "Platform/DisplayServer.h"
#include "Platform/X11PopupUncoverWatch.h"
#include "Platform/XcbReply.h"
#include "support/Xdotool.h"

#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

namespace {

using Outcome = PopupUncoverWatch::Outcome;
using namespace std::chrono_literals;

// Whether some client listens for the root window's exposures. Nobody on the test display does,
// except the watch from the moment it has noted what lies under a shown popup until it lets go of
// it: the test waits on that, not on a guess at how long the watch takes to hear of the popup.
bool rootExposuresWatched()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool watched = false;
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, root), nullptr));
        watched = attributes && (attributes->all_event_masks & XCB_EVENT_MASK_EXPOSURE);
    }
    xcb_disconnect(connection);
    return watched;
}

// Whether the screen shows dark text inside the area, as a terminal on its white background.
bool showsText(const QRect& area)
{
    const QImage seen = DisplayServer::standard().grab(area);
    for (int y = 0; y < seen.height(); ++y) {
        for (int x = 0; x < seen.width(); ++x) {
            if (qGray(seen.pixel(x, y)) < 64) {
                return true;
            }
        }
    }
    return false;
}

// A window of another X client that asks for its exposures and then never reads them: what it
// loses is never painted again.
class SilentWindow {
public:
    explicit SilentWindow(const QRect& frame)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        // Override-redirect: placed exactly here, with no frame of the window manager's.
        const uint32_t values[] = {screen->black_pixel, 1, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(frame.x()),
                          int16_t(frame.y()), uint16_t(frame.width()), uint16_t(frame.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(m_connection, m_window);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    ~SilentWindow() { xcb_disconnect(m_connection); }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
};

class X11PopupUncoverWatchScreenTest : public testing::Test {
protected:
    // Shows the menu at the point, watched, until it is on the screen.
    void showMenu(const QPoint& at)
    {
        menu.addAction(QStringLiteral("Capture Fullscreen"));
        menu.addAction(QStringLiteral("Capture Window"));
        menu.setMinimumSize(300, 200);
        QObject::connect(&menu, &QMenu::aboutToShow, &menu, [this] { watch.watch(menu.winId()); });
        ASSERT_FALSE(rootExposuresWatched()) << "another client listens for the root's exposures";
        menu.popup(at);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        // The watch notes what lies under the menu once the server says it is mapped.
        ASSERT_TRUE(QTest::qWaitFor(rootExposuresWatched, 10000)) << "the watch never noted the menu";
    }

    // Hides the menu as choosing a command does, asks to wait, and returns how the wait ended.
    std::optional<Outcome> closeForACommand(std::chrono::milliseconds limit, qint64* waited)
    {
        menu.hide();
        std::optional<Outcome> outcome;
        QElapsedTimer clock;
        clock.start();
        if (!watch.afterUncovered(limit, [&](Outcome how) { outcome = how; })) {
            return std::nullopt;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, int(limit.count()) + 5000));
        *waited = clock.elapsed();
        return outcome;
    }

    static constexpr std::chrono::milliseconds kLimit = 800ms;
    // Where the outcome must be that all was painted again: a terminal paints at once, and a
    // watch that missed its painting would still hold on until this limit and say so.
    static constexpr std::chrono::milliseconds kRepaintLimit = 10000ms;
    X11PopupUncoverWatch watch;
    QMenu menu;
};

TEST_F(X11PopupUncoverWatchScreenTest, AnXtermThatPaintsEndsTheWaitBeforeTheLimit)
{
    QProcess xterm;
    xterm.start(QStringLiteral("xterm"),
                {QStringLiteral("-T"), QStringLiteral("watched xterm"), QStringLiteral("-geometry"),
                 QStringLiteral("60x20+300+300"), QStringLiteral("-e"), QStringLiteral("sh"),
                 QStringLiteral("-c"), QStringLiteral("seq 1 100; exec sleep 1000")});
    ASSERT_TRUE(xterm.waitForStarted(5000)) << "xterm is not installed";
    QRect terminal;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !(terminal = Xdotool::visibleWindowGeometry(QStringLiteral("^watched xterm$"))).isEmpty();
        },
        10000));
    // Its lines are out: the menu covers a painted terminal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsText(terminal); }, 10000));

    ASSERT_NO_FATAL_FAILURE(showMenu(QPoint(350, 350)));
    qint64 waited = 0;
    EXPECT_EQ(closeForACommand(kRepaintLimit, &waited), Outcome::repainted);
    EXPECT_LT(waited, kRepaintLimit.count());
    xterm.kill();
    xterm.waitForFinished(5000);
}

TEST_F(X11PopupUncoverWatchScreenTest, AProgramThatNeverPaintsHoldsTheWaitOnlyUntilTheLimit)
{
    SilentWindow silent(QRect(900, 300, 400, 300));
    ASSERT_NO_FATAL_FAILURE(showMenu(QPoint(950, 350)));
    qint64 waited = 0;
    EXPECT_EQ(closeForACommand(kLimit, &waited), Outcome::limitReached);
    EXPECT_GE(waited, kLimit.count() - 50);
}

TEST_F(X11PopupUncoverWatchScreenTest, AMenuClosedWithoutACommandLeavesNothingToWaitFor)
{
    ASSERT_NO_FATAL_FAILURE(showMenu(QPoint(500, 600)));
    menu.hide();
    // The watch learns of the unmapping on a later turn, and lets go of what it watched.
    ASSERT_TRUE(QTest::qWaitFor([] { return !rootExposuresWatched(); }, 10000))
        << "the watch never learnt that the menu closed";
    bool ran = false;
    EXPECT_FALSE(watch.afterUncovered(kLimit, [&](Outcome) { ran = true; }));
    QTest::qWait(100);
    EXPECT_FALSE(ran);

    // Nor does one that was never watched.
    X11PopupUncoverWatch unwatched;
    EXPECT_FALSE(unwatched.afterUncovered(kLimit, [&](Outcome) { ran = true; }));
}

} // namespace
