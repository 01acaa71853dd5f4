#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

class AccountSessionService;
class SecretStore;
class SyncService;

// Takes the app back to its first launch as far as the account and onboarding go: signs out,
// deletes the account library's session items, forgets what this computer kept of the account
// (the sync switch, the last sync, the storage figures, the upload queue with its uploaded paths,
// the file-to-cloud map, the analytics id) and that onboarding was completed, and starts the app
// again, which then opens the onboarding at sign-in. The user's own things stay: the install id,
// the first-open marker, the device id, the preferences and flags, the screenshots and
// recordings. Main thread.
namespace ResetLocalData {

struct Environment {
    // The account library's store; the process's standard one when none.
    SecretStore* secretStore = nullptr;
    // The sync engine whose account data goes; without one only its user-defaults keys go.
    SyncService* syncService = nullptr;
    // How long the sign-out (with the revoke on the server) may take before the reset goes on.
    std::chrono::milliseconds signOutBound{5000};
    // Starts a new instance once this process has gone; false when it could not.
    std::function<bool()> startNewInstance;
    std::function<void()> quit;

    // The relaunch the permission service uses: the new instance waits until this one has
    // ended, so it passes the single-instance check.
    static Environment system();
};

// The account library's items the reset deletes, and the user-defaults keys it removes: those of
// the onboarding, and those of the account's data.
const QStringList& keychainAccounts();
const QStringList& defaultsKeys();
const QStringList& accountDataKeys();

// Waits for the sign-out (at most signOutBound), then deletes the items, the account's data and
// the keys whatever the sign-out did, logs, records "settings_reset_local_data", starts the new
// instance and ends this one on a later turn. Never throws; a failed step is logged and the reset
// goes on.
QCoro::Task<> resetAndReturnToOnboarding(AccountSessionService& session,
                                         Environment environment = Environment::system());

} // namespace ResetLocalData
