#pragma once

#include <QString>

// Version comparison for the client-version policy: dot-separated signed integers, compared
// position by position, missing positions counting 0. A piece that is not a plain integer
// ("3-beta", "x1") counts 0, so 1.2.3-beta sorts below 1.2.1.
namespace Semver {
// -1, 0 or 1.
int compare(const QString& a, const QString& b);
} // namespace Semver
