#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Collects the warning lines (DiagnosticLog::warn and qWarning) of any thread for the life of a
// test. One at a time.
class ScopedWarningCapture {
public:
    ScopedWarningCapture()
    {
        {
            QMutexLocker locker(&lock());
            store().clear();
        }
        m_previous = qInstallMessageHandler(&ScopedWarningCapture::handle);
    }
    ~ScopedWarningCapture() { qInstallMessageHandler(m_previous); }
    ScopedWarningCapture(const ScopedWarningCapture&) = delete;
    ScopedWarningCapture& operator=(const ScopedWarningCapture&) = delete;

    static QStringList lines()
    {
        QMutexLocker locker(&lock());
        return store();
    }

    static QStringList linesStartingWith(const QString& prefix)
    {
        QStringList found;
        for (const QString& line : lines()) {
            if (line.startsWith(prefix)) {
                found.append(line);
            }
        }
        return found;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg) {
            QMutexLocker locker(&lock());
            store().append(message);
        }
    }
    static QMutex& lock()
    {
        static QMutex mutex;
        return mutex;
    }
    static QStringList& store()
    {
        static QStringList lines;
        return lines;
    }

    QtMessageHandler m_previous = nullptr;
};
