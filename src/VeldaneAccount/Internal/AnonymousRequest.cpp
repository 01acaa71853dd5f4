/*
 * Builds addresses below a base URL and requests that send no stored cookies or credentials.
 */
#include "VeldaneAccount/Internal/AnonymousRequest.h"

QUrl AnonymousRequest::appendingPathComponent(const QUrl& base, const QString& component)
{
    QUrl url = base.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    url.setPath(path + component);
    return url;
}

QNetworkRequest AnonymousRequest::make(const QUrl& base, const QString& component, int timeoutMilliseconds)
{
    QNetworkRequest request(appendingPathComponent(base, component));
    request.setTransferTimeout(timeoutMilliseconds);
    // With these three attributes set to Manual, the shared manager does not add or save cookies
    // and does not reuse a remembered login.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    return request;
}
