/*
 * Reports the version and build set by the build configuration, falling back to a fixed value when
 * a configured macro is empty.
 */
#include "Utilities/Constants.h"

#include "BuildConfig.h"

QString Constants::version()
{
    const QString configured = QStringLiteral(QUILLSHOT_VERSION);
    return configured.isEmpty() ? QStringLiteral("1.4.0") : configured;
}

QString Constants::build()
{
    const QString configured = QStringLiteral(QUILLSHOT_BUILD);
    return configured.isEmpty() ? QStringLiteral("54") : configured;
}
