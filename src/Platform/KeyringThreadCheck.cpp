/*
 * Funnels every keyring call and lock wait through report, which acts only on the main thread: a
 * set handler is told, else the environment switch ends the process, else nothing happens. The
 * handler sits in a mutex-guarded static, so it can be swapped from any thread.
 */
#include "Platform/KeyringThreadCheck.h"

#include "Platform/PlatformLog.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

QMutex& handlerLock()
{
    static QMutex mutex;
    return mutex;
}

KeyringThreadCheck::Handler& handlerSlot()
{
    static KeyringThreadCheck::Handler handler;
    return handler;
}

bool failsFromEnvironment()
{
    // Read once, at the first report; later changes to the environment are not seen.
    static const bool fails = qEnvironmentVariableIntValue("QUILLSHOT_FAIL_MAIN_THREAD_KEYRING") == 1;
    return fails;
}

} // namespace

bool KeyringThreadCheck::isMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    // Without an application object no thread counts as main, so nothing is reported.
    return application && QThread::currentThread() == application->thread();
}

namespace {

void report(const QString& what)
{
    if (!KeyringThreadCheck::isMainThread()) {
        return;
    }
    KeyringThreadCheck::Handler handler;
    {
        QMutexLocker locker(&handlerLock());
        // Copied under the lock and called outside it, so a handler that calls setHandler does not
        // deadlock.
        handler = handlerSlot();
    }
    if (handler) {
        handler(what);
        return;
    }
    if (failsFromEnvironment()) {
        PlatformLog::warn(QStringLiteral("[Keyring] keyring call on the main thread: ") + what);
        std::fprintf(stderr, "keyring call on the main thread: %s\n", qPrintable(what));
        std::fflush(stderr);
        // Quietly and at once: no crash report, nothing of the app's shutdown.
        std::_Exit(70);
    }
}

} // namespace

void KeyringThreadCheck::noteCall(const char* operation)
{
    report(QString::fromLatin1(operation));
}

void KeyringThreadCheck::noteWait(const char* what)
{
    report(QStringLiteral("wait for ") + QString::fromLatin1(what));
}

KeyringThreadCheck::Handler KeyringThreadCheck::setHandler(Handler handler)
{
    QMutexLocker locker(&handlerLock());
    // The swap leaves the old handler in the parameter, which is returned.
    std::swap(handlerSlot(), handler);
    return handler;
}
