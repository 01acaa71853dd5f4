#pragma once

#include <QList>
#include <QString>

#include <optional>

// The level of one event of the account library. Levels have no ordering: a host that filters
// compares cases.
enum class VeldaneLogLevel { debug, info, warning, error };

QString rawValue(VeldaneLogLevel level);
std::optional<VeldaneLogLevel> veldaneLogLevelFromRawValue(const QString& raw);
// Every case, in declaration order.
QList<VeldaneLogLevel> allVeldaneLogLevels();
