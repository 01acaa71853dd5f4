/*
 * Decides whether a sign-in address may be used. The address must parse, name a host and carry no
 * user part. After that, https passes for any host, and http passes only when the host is
 * localhost (in any letter case) or a loopback IP.
 */
#include "VeldaneAccount/SecureAddress.h"

#include <QHostAddress>

namespace {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    // A host name other than localhost does not parse as an address, so it gives a null address
    // and counts as not loopback.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool SecureAddress::isAcceptable(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

bool SecureAddress::isLoopback(const QUrl& url)
{
    return isLoopbackHost(url.host());
}
