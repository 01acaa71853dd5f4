/*
 * A sign-in return is recognised by scheme and host alone; an empty scheme is rejected before any
 * comparison.
 */
#include "App/URLSchemeRouter.h"

bool URLSchemeRouter::isSignInReturn(const QUrl& url) {
    if (url.scheme().isEmpty() || url.scheme().toLower() != QLatin1String(scheme)) {
        return false;
    }
    const QString host = url.host().toLower();
    return host == QLatin1String("auth") || host == QLatin1String("auth-callback") ||
           host == QLatin1String("signed-in");
}
