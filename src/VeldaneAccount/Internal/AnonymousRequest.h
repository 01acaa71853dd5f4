#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

// Requests of the account library that carry nothing that identifies the user: the region probe
// and the error reports. They go to a path below the identity service's base address and leave
// out the cookies and the remembered logins of the network manager they share with signed-in
// requests.
namespace AnonymousRequest {

// The base address with one more path component ("api/geo" below "https://host/base" is
// "https://host/base/api/geo"); query and fragment dropped.
QUrl appendingPathComponent(const QUrl& base, const QString& component);

// A request to that address with the given timeout and no stored credentials.
QNetworkRequest make(const QUrl& base, const QString& component, int timeoutMilliseconds);

} // namespace AnonymousRequest
