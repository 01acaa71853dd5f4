#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QStringList>

// A desktop session of one test's own: an Xvfb of the size asked for and openbox, which the test
// may end as a session ends, by taking the X server away. Input and window lookups go through
// xdotool on it. Tests on such a session run beside the others, not on the shared display.
class PrivateSession {
public:
    explicit PrivateSession(QSize size = QSize(1280, 800));
    ~PrivateSession();
    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

    // Returns once the window manager runs.
    bool start();
    const QString& display() const { return m_display; }
    qint64 serverPid() const { return m_xvfb.processId(); }
    // Sends the X server the signal, as a session's end does.
    void signalServer(int signal) const;
    bool serverRunning() const { return m_xvfb.state() != QProcess::NotRunning; }

    // The app's environment (AppProcess's) on this session's display.
    QProcessEnvironment appEnvironment() const;
    // Another program's environment on this session's display.
    QProcessEnvironment environment() const;

    bool xdotool(const QStringList& arguments) const;
    QString xdotoolOutput(const QStringList& arguments) const;
    // The client area of the first visible window whose name matches the pattern; empty if none.
    QRect visibleWindow(const QString& namePattern) const;
    // What the screen shows in the rectangle.
    QImage grab(const QRect& rect) const;
    // Sets the root window's picture (the desktop), scaled to the screen.
    bool setDesktopPicture(const QString& imagePath) const;

private:
    QSize m_size;
    QProcess m_xvfb;
    QProcess m_openbox;
    QString m_display;
};
