/*
 * Looks for the exact self-test flag in the given arguments or in this process's own; with no
 * application instance the answer is false.
 */
#include "Utilities/LaunchMode.h"

#include <QCoreApplication>

bool LaunchMode::isRecordingSelfTest(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--selftest-recording"));
}

bool LaunchMode::processIsRecordingSelfTest()
{
    return QCoreApplication::instance() && isRecordingSelfTest(QCoreApplication::arguments());
}
