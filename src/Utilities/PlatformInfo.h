#pragma once

#include <QString>

// The words and numbers that describe this operating system on the wire, in one place.
namespace PlatformInfo {
// "linux": sent wherever a platform name is asked for.
QString platformName();
// The running kernel's version as "major.minor.patch", e.g. "6.1.0".
QString operatingSystemVersion();
// Shown as the device name when the host has none.
QString deviceNameFallback();
} // namespace PlatformInfo
