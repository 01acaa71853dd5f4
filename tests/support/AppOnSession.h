#pragma once

#include "support/AppProcess.h"
#include "support/PrivateSession.h"

#include <QRect>
#include <QString>

#include <memory>

// The real app on a session of the test's own (PrivateSession), driven as a user drives it: the
// capture shortcut and the mode picker's keys, the name prompt, a stroke in the editor.
class AppOnSession {
public:
    explicit AppOnSession(QSize screen = QSize(1280, 800));

    // Starts the session and the app as at login; true once the app's start has finished.
    bool start();
    // Starts the app again on the same session (after it ended).
    bool restart();

    PrivateSession& session() { return m_session; }
    AppProcess& app() { return *m_app; }
    pid_t pid() const { return pid_t(m_app->process().processId()); }

    // The capture shortcut, then the mode picker's key; false when the picker never came.
    bool pickMode(const QString& key);
    // Waits for a visible window of the title (a regular expression); its client area.
    QRect waitForWindow(const QString& title, int timeoutMilliseconds = 10000);
    bool waitUntilGone(const QString& title, int timeoutMilliseconds = 10000);
    // The editor to the front and the pen dragged across the middle of its canvas; false when there
    // is no editor.
    bool strokeInTheEditor();
    // A scrolling capture begun as a user begins it: the mode picker's "2", a drag over the area
    // while the overlay shows the screen dimmed, Start on the bar; false when a step never came.
    bool startScrollCapture(const QRect& area);

    static QString editorTitle();
    static QString promptTitle();

private:
    PrivateSession m_session;
    std::unique_ptr<AppProcess> m_app;
};
