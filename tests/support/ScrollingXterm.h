#pragma once

#include <QProcess>
#include <QRect>
#include <QString>

// An xterm in DejaVu Sans Mono 11 showing what a shell command printed, scrolled back to its first
// line with Shift+Home, on the X display in DISPLAY. It reports in words what went wrong, for the
// tests and the benchmarks alike.
class ScrollingXterm {
public:
    ScrollingXterm() = default;
    ~ScrollingXterm();
    ScrollingXterm(const ScrollingXterm&) = delete;
    ScrollingXterm& operator=(const ScrollingXterm&) = delete;

    // The text area on screen, inside xterm's 2-pixel inner border, with the first line in view;
    // empty, with problem() saying why, when the xterm did not come up so. The scrollback is
    // xterm's own default unless given.
    QRect start(const QString& geometry, const QString& command, int scrollback = 1024);
    // Activates the window and goes back to the first line; true once the view has settled there.
    bool toTop();
    QString problem() const { return m_problem; }

private:
    QProcess m_process;
    QRect m_area;
    QString m_problem;
};
