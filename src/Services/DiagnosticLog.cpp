#include "Services/DiagnosticLog.h"

#include <QDebug>

void DiagnosticLog::debug(const QString& message)
{
    qDebug().noquote() << message;
}

void DiagnosticLog::info(const QString& message)
{
    qInfo().noquote() << message;
}

void DiagnosticLog::warn(const QString& message)
{
    qWarning().noquote() << message;
}

void DiagnosticLog::error(const QString& message)
{
    qCritical().noquote() << message;
}
