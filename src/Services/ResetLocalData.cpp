#include "Services/ResetLocalData.h"

#include "Services/AccountSessionService.h"
#include "Services/Analytics.h"
#include "Services/DiagnosticLog.h"
#include "Services/HttpAnalyticsClient.h"
#include "Services/PermissionService.h"
#include "Services/SyncService.h"
#include "Utilities/UserDefaults.h"
#include "VeldaneAccount/KeychainStorage.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include <memory>

namespace {

// Whether the task finished within the bound. A task still running then goes on by itself.
QCoro::Task<bool> finishedWithin(QCoro::Task<> task, std::chrono::milliseconds bound)
{
    // Fired by the task's end; waited for with the bound as the timeout.
    auto finished = std::make_shared<QTimer>();
    finished->setSingleShot(true);
    [](QCoro::Task<> running, std::shared_ptr<QTimer> done) -> QCoro::Task<> {
        co_await std::move(running);
        done->start(0);
    }(std::move(task), finished);
    auto firing = qCoro(finished.get(), &QTimer::timeout, bound);
    const auto fired = co_await std::move(firing);
    co_return fired.has_value();
}

} // namespace

ResetLocalData::Environment ResetLocalData::Environment::system()
{
    const PermissionService::Desktop desktop = PermissionService::Desktop::system();
    return {.startNewInstance = desktop.startNewInstance, .quit = desktop.quit};
}

const QStringList& ResetLocalData::keychainAccounts()
{
    static const QStringList accounts{KeychainStorage::Keys::session(),
                                      KeychainStorage::Keys::oidcAuthState(),
                                      KeychainStorage::Keys::dpopJwkThumbprint()};
    return accounts;
}

const QStringList& ResetLocalData::defaultsKeys()
{
    static const QStringList keys{QStringLiteral("hasCompletedOnboarding"),
                                  QStringLiteral("hasCompletedOnboardingV3"),
                                  QStringLiteral("onboardingPage")};
    return keys;
}

const QStringList& ResetLocalData::accountDataKeys()
{
    static const QStringList keys{SyncService::syncEnabledKey, SyncService::lastSyncDateKey,
                                  HttpAnalyticsClient::distinctIdDefaultsKey};
    return keys;
}

QCoro::Task<> ResetLocalData::resetAndReturnToOnboarding(AccountSessionService& session,
                                                         Environment environment)
{
    // The user is told they are signed out: the revoke should reach the server before the
    // session item goes and the process ends. An unreachable server holds the reset up only so
    // long.
    auto signingOut = finishedWithin(session.signOutAndWait(), environment.signOutBound);
    if (!co_await std::move(signingOut)) {
        DiagnosticLog::warn(
            QStringLiteral("settings.reset step=sign_out outcome=timed_out action=clear_local_data"));
    }

    // The keyring may wait on its daemon: never on the main thread. A missing item is no error.
    auto deleting = QtConcurrent::run([store = environment.secretStore] {
        KeychainStorage storage(QStringLiteral("quillshot"), std::nullopt, store);
        for (const QString& account : keychainAccounts()) {
            storage.deleteData(account);
        }
    });
    co_await std::move(deleting);

    // The next account must not find the last one's uploads, cloud ids or switch. Done by the
    // engine itself, so that nothing it still has running writes them back.
    if (SyncService* sync = environment.syncService) {
        auto forgetting = sync->forgetAccountData();
        co_await std::move(forgetting);
    }

    SettingsStore& defaults = UserDefaults::standard();
    for (const QStringList* keys : {&defaultsKeys(), &accountDataKeys()}) {
        for (const QString& key : *keys) {
            defaults.remove(key);
        }
    }
    DiagnosticLog::warn(
        QStringLiteral("settings.reset step=clear_local_data outcome=done action=relaunch_to_onboarding"));
    Analytics::track(QStringLiteral("settings_reset_local_data"),
                     {{QStringLiteral("app_slug"), QStringLiteral("quillshot")}});

    if (!environment.startNewInstance || !environment.startNewInstance()) {
        DiagnosticLog::error(
            QStringLiteral("[ResetLocalData] Could not start a new instance after the reset"));
    }
    // Whatever the start did, this process ends, on a later turn of the main thread.
    QTimer::singleShot(0, QCoreApplication::instance(), [quit = environment.quit] {
        if (quit) {
            quit();
        }
    });
}
