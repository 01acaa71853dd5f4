#include "Platform/DisplayConnectionLoss.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

QtMessageHandler s_previous = nullptr;
QMutex s_handlerMutex;
std::function<void()> s_handler;
std::atomic<bool> s_installed{false};
std::atomic<bool> s_taken{false};

// Qt's warning before its exit, and Xlib's I/O error handler's, as Qt words them.
bool saysTheConnectionBroke(QtMsgType type, const QString& message)
{
    return type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"));
}

// The thread that installed the handler: the application's. Told by the thread itself, not by the
// application object, which is already gone when its own destruction meets the broken connection
// (the X library's last sync as the platform closes it at the end of a quit).
std::thread::id s_mainThread;

bool onMainThread()
{
    return std::this_thread::get_id() == s_mainThread;
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (s_previous) {
        s_previous(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
        std::fflush(stderr);
    }
    if (!saysTheConnectionBroke(type, message)) {
        return;
    }
    if (!onMainThread()) {
        // The main thread meets the same broken connection at its next pass of the event loop, and
        // ends the process from there; this thread must not go on to exit(1) meanwhile. Should the
        // main thread never get there, the process still ends.
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::_Exit(1);
    }
    if (s_taken.exchange(true)) {
        // Met again while the handler runs: something ran the event loop after all. Going on
        // would exit(1) under the handler's work.
        std::_Exit(1);
    }
    std::function<void()> handler;
    {
        const QMutexLocker lock(&s_handlerMutex);
        handler = s_handler;
    }
    if (handler) {
        handler();
    }
    std::_Exit(1);
}

} // namespace

void DisplayConnectionLoss::install(std::function<void()> handler)
{
    {
        const QMutexLocker lock(&s_handlerMutex);
        s_handler = std::move(handler);
    }
    if (!s_installed.exchange(true)) {
        s_mainThread = std::this_thread::get_id();
        s_previous = qInstallMessageHandler(handleMessage);
    }
}
