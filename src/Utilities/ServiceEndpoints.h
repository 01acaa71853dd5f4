#pragma once

#include <QUrl>

// The addresses of the services the app talks to. Each has a default and can be pointed
// elsewhere by an environment variable (for local runs and tests). An override must be https,
// or plain http only to a loopback address; any other override is refused with a log line and
// the default stays.
namespace ServiceEndpoints {
QUrl identityService(); // QUILLSHOT_IDENTITY_URL
QUrl productApi();      // QUILLSHOT_API_URL
QUrl marketing();       // QUILLSHOT_MARKETING_URL
QUrl openIdIssuer();    // QUILLSHOT_OIDC_ISSUER
QUrl updateFeed();      // QUILLSHOT_UPDATE_FEED; empty when none is configured
QUrl analyticsHost();   // QUILLSHOT_ANALYTICS_HOST
QUrl productWebsite();  // QUILLSHOT_WEB_URL: legal pages, help, the web dashboard
QUrl makerWebsite();    // QUILLSHOT_MAKER_URL: the account page
QUrl companyWebsite();  // QUILLSHOT_COMPANY_URL: its privacy notes
// The support mailbox's address, e.g. "support@quillshot.app"; fixed.
QString supportMailbox();
// The web site's legal pages, linked from the sign-in and account-creation screens.
QUrl termsOfService();
QUrl privacyPolicy();

// The rule above, for one candidate address.
bool isAcceptableOverride(const QUrl& url);
// Whether the address names this machine: localhost, 127.0.0.0/8 or ::1.
bool isLoopback(const QUrl& url);
// The address with a path below it ("api/app-events" below "https://host/base" is
// "https://host/base/api/app-events"); query and fragment dropped.
QUrl appendingPath(const QUrl& base, const QString& path);
} // namespace ServiceEndpoints
