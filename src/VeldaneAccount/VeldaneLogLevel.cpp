/*
 * Maps each log level to its lowercase text and back. The reverse lookup tries each case of
 * allVeldaneLogLevels in turn and compares exactly, so "Debug" or an empty string gives nullopt.
 */
#include "VeldaneAccount/VeldaneLogLevel.h"

QString rawValue(VeldaneLogLevel level) {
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
    // Only reached for a value outside the four listed cases; such a value yields an empty string,
    // which no lookup matches.
    return {};
}

std::optional<VeldaneLogLevel> veldaneLogLevelFromRawValue(const QString& raw) {
    for (const auto level : allVeldaneLogLevels()) {
        if (rawValue(level) == raw) {
            return level;
        }
    }
    return std::nullopt;
}

QList<VeldaneLogLevel> allVeldaneLogLevels() {
    return {VeldaneLogLevel::debug, VeldaneLogLevel::info, VeldaneLogLevel::warning, VeldaneLogLevel::error};
}
