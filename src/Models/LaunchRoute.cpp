/*
 * Turns a launch route into its raw string, "app" or "sign_in".
 */
#include "Models/LaunchRoute.h"

QString rawValue(LaunchRoute route)
{
    switch (route) {
    case LaunchRoute::app:
        return QStringLiteral("app");
    case LaunchRoute::signIn:
        return QStringLiteral("sign_in");
    }
    return {};
}
