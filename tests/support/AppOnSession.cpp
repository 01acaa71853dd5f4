/*
 * Drives the real app inside a test display session: the session is started first, then an
 * AppProcess is launched with the session's environment and counted as up once it traces "launch
 * finished". The other helpers find windows by title pattern on that session, send keys and
 * pointer drags through xdotool, and grab screen pixels to tell when the app has reacted. Input
 * the app may have taken before it was ready is retried. pickMode opens the mode picker by its
 * shortcut and is the first step of startScrollCapture.
 */
#include "support/AppOnSession.h"

#include "Platform/X11DisplayServer.h"
#include "support/TestImages.h"

#include <QTest>

AppOnSession::AppOnSession(QSize screen)
    : m_session(screen)
{
}

QString AppOnSession::editorTitle()
{
    return QStringLiteral("^Markup Editor — Quillshot$");
}

QString AppOnSession::promptTitle()
{
    return QStringLiteral("^Name Screenshot$");
}

bool AppOnSession::start()
{
    // The && means restart is tried only once the session has started.
    return m_session.start() && restart();
}

bool AppOnSession::restart()
{
    // Assigning here destroys any AppProcess already held in m_app before the new one is set up.
    m_app = std::make_unique<AppProcess>();
    m_app->process().setProcessEnvironment(m_session.appEnvironment());
    // Fails when the app does not start or does not trace "launch finished" within 20000 ms.
    return m_app->start({QStringLiteral("--background")}) &&
           m_app->waitForTrace(QStringLiteral("launch finished"), 20000);
}

bool AppOnSession::pickMode(const QString& key)
{
    const QString picker = QStringLiteral("^Quillshot Mode Picker$");
    if (!m_session.xdotool({QStringLiteral("key"), QStringLiteral("super+shift+1")}) ||
        !waitForWindow(picker).isValid()) {
        return false;
    }
    // The picker shows before it holds the keyboard, and a key pressed before then goes elsewhere.
    return QTest::qWaitFor(
               [this] { return !X11DisplayServer::canAnotherClientGrabInput(m_session.display()); }, 10000) &&
           m_session.xdotool({QStringLiteral("key"), key});
}

QRect AppOnSession::waitForWindow(const QString& title, int timeoutMilliseconds)
{
    // Each poll stores the latest geometry, so on timeout the invalid rectangle from the last poll
    // is returned.
    QRect window;
    (void)QTest::qWaitFor([&] { return (window = m_session.visibleWindow(title)).isValid(); },
                          timeoutMilliseconds);
    return window;
}

bool AppOnSession::waitUntilGone(const QString& title, int timeoutMilliseconds)
{
    return QTest::qWaitFor([&] { return !m_session.visibleWindow(title).isValid(); }, timeoutMilliseconds);
}

bool AppOnSession::strokeInTheEditor()
{
    const QRect editor = waitForWindow(editorTitle());
    if (!editor.isValid()) {
        return false;
    }
    // The stroke starts 100 px left of and 40 px above the editor's centre and moves in ten steps
    // of (20, 8), ending at start + (200, 80). The grabbed box runs from start − (10, 10) with
    // size 220×100, so it covers the whole stroke with a 10 px margin.
    const QPoint start = editor.center() - QPoint(100, 40);
    const QRect around(start - QPoint(10, 10), QSize(220, 100));
    // The pen's red on screen where the stroke went.
    const auto shown = [&] {
        const QImage seen = m_session.grab(around);
        for (int y = 0; y < seen.height(); ++y) {
            for (int x = 0; x < seen.width(); ++x) {
                const QColor colour = seen.pixelColor(x, y);
                // Strong red with little green and blue, so the greys and dark pixels of the
                // editor do not count.
                if (colour.red() > 230 && colour.green() < 90 && colour.blue() < 80) {
                    return true;
                }
            }
        }
        return false;
    };
    // An editor on a large capture may take the first input before its canvas is ready for it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The editor is activated and waited for (--sync) before each attempt, and p is pressed
        // again each time.
        if (!m_session.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--name"), editorTitle(), QStringLiteral("windowactivate"),
                                QStringLiteral("--sync")}) ||
            !m_session.xdotool({QStringLiteral("key"), QStringLiteral("p")})) {
            return false;
        }
        QStringList stroke = {QStringLiteral("mousemove"), QString::number(start.x()),
                              QString::number(start.y()), QStringLiteral("mousedown"), QStringLiteral("1")};
        for (int step = 1; step <= 10; ++step) {
            stroke << QStringLiteral("mousemove") << QString::number(start.x() + step * 20)
                   << QString::number(start.y() + step * 8);
        }
        stroke << QStringLiteral("mouseup") << QStringLiteral("1");
        if (!m_session.xdotool(stroke)) {
            return false;
        }
        if (QTest::qWaitFor(shown, 3000)) {
            return true;
        }
    }
    return false;
}

bool AppOnSession::startScrollCapture(const QRect& area)
{
    // Grabbed before the picker opens, so it is the undimmed reference: with a brightness of 0.5
    // before, the wait needs below 0.4.
    const QImage before = m_session.grab(area);
    // The picker goes and the overlay shows the frozen screen dimmed.
    if (!pickMode(QStringLiteral("2")) || !QTest::qWaitFor(
                                              [&] {
                                                  return TestImages::brightness(m_session.grab(area)) <
                                                         0.8 * TestImages::brightness(before);
                                              },
                                              10000)) {
        return false;
    }
    const QPoint from = area.topLeft();
    // QRect's bottomRight is inclusive, so adding one ends the drag one pixel past it. For
    // example, 300×200 at (100, 100) drags to (400, 300), through a midpoint of (250, 200).
    const QPoint to = area.bottomRight() + QPoint(1, 1);
    // The overlay may show before it takes the pointer: a drag it missed is made again.
    QRect bar;
    // Up to three drags, each after a 300 ms pause and followed by up to 4000 ms of waiting for
    // the bar; the loop stops as soon as the bar is found.
    for (int attempt = 0; attempt < 3 && !bar.isValid(); ++attempt) {
        QTest::qWait(300);
        m_session.xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                           QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                           QString::number((from.x() + to.x()) / 2), QString::number((from.y() + to.y()) / 2),
                           QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()),
                           QStringLiteral("mouseup"), QStringLiteral("1")});
        bar = waitForWindow(QStringLiteral("^Scroll Capture$"), 4000);
    }
    if (!bar.isValid()) {
        return false;
    }
    // Start is the bar's first button.
    QTest::qWait(300);
    return m_session.xdotool({QStringLiteral("mousemove"), QString::number(bar.left() + 53),
                              QString::number(bar.center().y()), QStringLiteral("click"),
                              QStringLiteral("1")});
}
