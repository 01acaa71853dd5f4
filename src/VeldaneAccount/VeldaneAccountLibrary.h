#pragma once

#include <QString>

// The account library's version and the User-Agent text built from it.
namespace VeldaneAccountLibrary {
QString libVersion();
// "VeldaneAccount/0.9.2 (<host>)"
QString versionLine(const QString& host);
} // namespace VeldaneAccountLibrary
