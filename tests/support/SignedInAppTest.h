#pragma once

#include "Platform/SecretServiceStore.h"
#include "Platform/X11DisplayServer.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "fixtures/FakeProductApi.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/SignedInUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// The real app of a user who signed in earlier and switched sync on, against the fake identity
// service and product API: the session sits in a real keyring on a private session bus of the
// suite's own (started by the keyring harness scripts), the switch in the settings file.
class SignedInAppTest : public testing::Test {
protected:
    static inline const QString harness = QStringLiteral(QUILLSHOT_TEST_FIXTURES "/../harness");

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(keyringState.isValid());
        ASSERT_EQ(QProcess::execute(harness + QStringLiteral("/keyring-start"), {keyringState.path()}), 0);
        QFile address(keyringState.filePath(QStringLiteral("address")));
        ASSERT_TRUE(address.open(QIODevice::ReadOnly));
        busAddress = address.readAll().trimmed();
    }
    static void TearDownTestSuite()
    {
        QProcess::execute(harness + QStringLiteral("/keyring-stop"), {keyringState.path()});
    }

    void SetUp() override
    {
        ASSERT_FALSE(busAddress.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress);
        m_previousStore = SecretStore::setStandard(std::make_unique<SecretServiceStore>());
    }
    void TearDown() override
    {
        KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
        SecretStore::setStandard(std::move(m_previousStore));
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // What a signed-in user with sync on has on disk: the session in the keyring, the switch in
    // the settings file.
    void prepareSignedInUser()
    {
        session = identity.addSession();
        SignedInUser::storeSession(session);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(AppFiles::settingsPath()).path()));
        QFile settings(AppFiles::settingsPath());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(QJsonDocument(QJsonObject{{QStringLiteral("hasCompletedOnboardingV3"), true},
                                                 {QStringLiteral("syncEnabled"), true},
                                                 {QStringLiteral("openEditorAfterCapture"), false},
                                                 {QStringLiteral("playSound"), false}})
                           .toJson());
    }

    // Starts the app on the suite's bus and waits until its launch restored the stored session.
    void launch(AppProcess& app)
    {
        SignedInUser::launch(app, SignedInUser::environment(QString::fromLatin1(busAddress), identity, &api));
    }

    // The capture shortcut, then 4 for full screen.
    static void captureFullScreen()
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                    {QStringLiteral("key"), QStringLiteral("super+shift+1")}),
                  0);
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return AppFiles::isWindowVisible(QStringLiteral("^Quillshot Mode Picker$")); }, 5000))
            << "the mode picker never appeared";
        ASSERT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("4")}),
                  0);
    }

    static inline QTemporaryDir keyringState;
    static inline QByteArray busAddress;
    FakeIdentityService identity;
    FakeProductApi api{identity};
    FakeIdentityService::Session session;

private:
    std::unique_ptr<SecretStore> m_previousStore;
};
