#pragma once

#include "Services/DiagnosticLog.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>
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
        // The diagnostic log hands each line to the main thread and passes warnings on to the
        // error-report sink there; catch them at that point.
        m_previousSink = DiagnosticLog::shared().setErrorReportSink(
            [](VeldaneLogLevel level, const QString& event, const QMap<QString, QString>&,
               const std::optional<QString>&) {
                if (level == VeldaneLogLevel::warning) {
                    QMutexLocker locker(&lock());
                    store().append(event);
                }
            });
    }
    ~ScopedWarningCapture()
    {
        qInstallMessageHandler(m_previous);
        DiagnosticLog::shared().setErrorReportSink(m_previousSink);
    }
    ScopedWarningCapture(const ScopedWarningCapture&) = delete;
    ScopedWarningCapture& operator=(const ScopedWarningCapture&) = delete;

    static QStringList lines()
    {
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
            QCoreApplication::processEvents();
        }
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
    DiagnosticLog::ErrorReportSink m_previousSink;
};
