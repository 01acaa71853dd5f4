#include "VeldaneAccount/VeldaneLogLevel.h"

QString rawValue(VeldaneLogLevel level)
{
    switch (level) {
    case VeldaneLogLevel::debug:
        return QStringLiteral("debug");
    case VeldaneLogLevel::info:
        return QStringLiteral("info");
    case VeldaneLogLevel::warning:
        return QStringLiteral("warning");
    case VeldaneLogLevel::error:
        return QStringLiteral("error");
    }
    return {};
}

std::optional<VeldaneLogLevel> veldaneLogLevelFromRawValue(const QString& raw)
{
    for (auto level : {VeldaneLogLevel::debug, VeldaneLogLevel::info, VeldaneLogLevel::warning, VeldaneLogLevel::error}) {
        if (rawValue(level) == raw) {
            return level;
        }
    }
    return std::nullopt;
}
