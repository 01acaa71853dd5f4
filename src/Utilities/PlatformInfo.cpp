#include "Utilities/PlatformInfo.h"

#include <QRegularExpression>
#include <QSysInfo>

QString PlatformInfo::platformName()
{
    return QStringLiteral("linux");
}

QString PlatformInfo::operatingSystemVersion()
{
    // Kernel versions carry distribution suffixes ("6.1.0-27-amd64"); keep the numeric triple.
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const auto match = numbers.match(QSysInfo::kernelVersion());
    if (!match.hasMatch()) {
        return QStringLiteral("0.0.0");
    }
    auto part = [&](int index) { return match.captured(index).isEmpty() ? QStringLiteral("0") : match.captured(index); };
    return part(1) + QLatin1Char('.') + part(2) + QLatin1Char('.') + part(3);
}

QString PlatformInfo::deviceNameFallback()
{
    return QStringLiteral("Linux");
}
