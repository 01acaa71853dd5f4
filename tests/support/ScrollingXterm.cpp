/*
 * Starts an xterm that runs a shell command, waits until all of the command's output is on screen,
 * then scrolls back to the first line and returns the text area; on any failure it returns an
 * empty rect and leaves a sentence in m_problem. The shell hides the cursor and sets the window
 * title to kReadyTitle only after the command ends, then sleeps so the window stays open. The
 * window is found by that title. toTop activates the window with xdotool and sends Shift+Home,
 * which the -xrm translation binds to scroll-to(begin). It then polls screen grabs until two in a
 * row match.
 */
#include "support/ScrollingXterm.h"

#include "Platform/DisplayServer.h"
#include "support/Xwininfo.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QtCore/qtestsupport_core.h>

#include <utility>

namespace {
// The title once the command's output is all on screen.
const QString kReadyTitle = QStringLiteral("scroll test xterm ready");
} // namespace

ScrollingXterm::~ScrollingXterm()
{
    // Waiting after the kill lets the xterm exit before the QProcess is destroyed; the wait is
    // capped at 5 seconds.
    m_process.kill();
    m_process.waitForFinished(5000);
}

QRect ScrollingXterm::start(const QString& geometry, const QString& command, int scrollback)
{
    // The cursor is hidden: it is drawn otherwise while another window (a capture's control bar)
    // has the focus.
    m_process.start(QStringLiteral("xterm"),
                    {QStringLiteral("-T"), QStringLiteral("scroll test xterm"), QStringLiteral("-geometry"),
                     geometry, QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"),
                     QStringLiteral("-fs"), QStringLiteral("11"), QStringLiteral("-sl"),
                     QString::number(scrollback), QStringLiteral("-xrm"),
                     QStringLiteral("XTerm*VT100.translations: #override Shift<Key>Home: scroll-to(begin)"),
                     QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                     command + QStringLiteral("; printf '\\033[?25l\\033]2;") + kReadyTitle +
                         QStringLiteral("\\007'; exec sleep 3600")});
    // A missing xterm binary ends up here, because the process never starts.
    if (!m_process.waitForStarted(5000)) {
        m_problem = QStringLiteral("xterm did not start (package xterm)");
        return {};
    }
    // Thousands of lines take a busy machine a while.
    QRect client;
    (void)QTest::qWaitFor(
        [&] {
            // The window only matches once its title has become kReadyTitle, which happens after
            // the command has printed everything. If xterm exits first, the wait stops early and
            // client stays invalid.
            client =
                Xwininfo::clientArea({QStringLiteral("-name"), kReadyTitle}, qEnvironmentVariable("DISPLAY"));
            return client.isValid() || m_process.state() == QProcess::NotRunning;
        },
        120000);
    if (!client.isValid()) {
        m_problem = QStringLiteral("the xterm never showed all of its text");
        return {};
    }
    QTest::qWait(500);
    // Trims 2 pixels from each side to drop xterm's inner border, so a client area at 10,10 of
    // 800x600 becomes 12,12 of 796x596.
    m_area = client.adjusted(2, 2, -2, -2);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // toTop grabs m_area from the display, so the area must lie wholly on the primary screen.
    if (!screen.contains(m_area)) {
        m_problem = QStringLiteral("the xterm does not fit on the screen (%1x%2)")
                        .arg(screen.width())
                        .arg(screen.height());
        return {};
    }
    return toTop() ? m_area : QRect();
}

bool ScrollingXterm::toTop()
{
    // This grab, taken before the key press, is what the first wait below compares against.
    const QImage shown = DisplayServer::standard().grab(m_area);
    // The ^ and $ anchors make the search match the exact title. --sync waits for the activation
    // to finish before the key is sent.
    const int status = QProcess::execute(QStringLiteral("xdotool"),
                                         {QStringLiteral("search"), QStringLiteral("--name"),
                                          QLatin1Char('^') + kReadyTitle + QLatin1Char('$'),
                                          QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                          QStringLiteral("key"), QStringLiteral("shift+Home")});
    if (status != 0) {
        m_problem = QStringLiteral("the xterm window could not be activated (xdotool exit status %1): is a "
                                   "window manager running?")
                        .arg(status);
        return false;
    }
    // The view changes, unless it was at the top already; then it stays put.
    (void)QTest::qWaitFor([&] { return DisplayServer::standard().grab(m_area) != shown; }, 2000);
    QImage settled = DisplayServer::standard().grab(m_area);
    if (!QTest::qWaitFor(
            [&] {
                // std::exchange stores the new grab and returns the previous one, so the view
                // counts as settled once two grabs 100 ms apart are equal.
                QTest::qWait(100);
                const QImage now = DisplayServer::standard().grab(m_area);
                return std::exchange(settled, now) == now;
            },
            5000)) {
        m_problem = QStringLiteral("the xterm's view never settled at its first line");
        return false;
    }
    return true;
}
