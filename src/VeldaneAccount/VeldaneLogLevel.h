#pragma once

#include <QString>

#include <optional>

// The account library's log levels, least to most severe.
enum class VeldaneLogLevel { debug, info, warning, error };

QString rawValue(VeldaneLogLevel level);
std::optional<VeldaneLogLevel> veldaneLogLevelFromRawValue(const QString& raw);
