#include "VeldaneAccount/VeldaneAccountLibrary.h"

// The version appears twice on purpose: both texts change together at a release.
QString VeldaneAccountLibrary::libVersion() {
    return QStringLiteral("0.9.2");
}

QString VeldaneAccountLibrary::versionLine(const QString& host) {
    return QStringLiteral("VeldaneAccount/0.9.2 (") + host + QLatin1Char(')');
}
