#pragma once

#include "Platform/SecretStore.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "fixtures/FakeIdentityService.h"
#include "fixtures/FakeProductApi.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"

#include <QDateTime>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

// A user who signed in earlier, as the real app finds them at launch: the fake's session in the
// keyring, the app started on the test display with the keyring's session bus and the fakes'
// addresses.
namespace SignedInUser {

// Stores the session where the app's launch restores it from (the standard secret store unless
// another is given).
inline void storeSession(const FakeIdentityService::Session& session, SecretStore* store = nullptr)
{
    const StoredSession stored(session.vas, session.refreshToken, session.expiresAt,
                               VeldaneAccount(VeldaneAccountID(session.accountId), session.email),
                               QStringLiteral("quillshot"), QDateTime::currentDateTimeUtc());
    KeychainStorage(QStringLiteral("quillshot"), std::nullopt, store)
        .setJSON(stored, KeychainStorage::Keys::session());
}

// The app's environment on the test display; the product API's address only when there is one.
inline QProcessEnvironment environment(const QString& busAddress, const FakeIdentityService& identity,
                                       const FakeProductApi* api = nullptr)
{
    auto environment = AppProcess::environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    environment.insert(QStringLiteral("QUILLSHOT_IDENTITY_URL"), identity.baseUrl().toString());
    environment.insert(QStringLiteral("QUILLSHOT_OIDC_ISSUER"), identity.baseUrl().toString());
    if (api) {
        environment.insert(QStringLiteral("QUILLSHOT_API_URL"), api->baseUrl().toString());
    }
    return environment;
}

// Starts the app and waits until its launch restored the stored session.
inline void launch(AppProcess& app, const QProcessEnvironment& environment)
{
    app.process().setProcessEnvironment(environment);
    const qsizetype restoresBefore = AppFiles::logText().count("launch.route signedIn=true");
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch routed to tray"), 30000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return AppFiles::logText().count("launch.route signedIn=true") > restoresBefore; }, 5000))
        << "the launch did not restore the stored session";
}

} // namespace SignedInUser
