#pragma once

#include "Services/AccountSessionService.h"
#include "Services/DeviceService.h"
#include "Services/DiagnosticLog.h"
#include "Services/SyncService.h"
#include "Services/SyncURLSession.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "fixtures/FakeProductApi.h"
#include "support/ScopedAnalytics.h"
#include "support/TestDefaults.h"

#include <QCoreApplication>

// A user's sync engine pointed at local fakes of the product API and the identity service. After
// signIn() the identity service holds a live session, the keychain (the tests' memory store)
// holds it as the account library stores it, and the session service knows its account.
class SyncApiSetup {
public:
    SyncApiSetup() { qputenv("QUILLSHOT_API_URL", api.baseUrl().toEncoded()); }
    ~SyncApiSetup()
    {
        qunsetenv("QUILLSHOT_API_URL");
        KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
    }
    SyncApiSetup(const SyncApiSetup&) = delete;
    SyncApiSetup& operator=(const SyncApiSetup&) = delete;

    void signIn()
    {
        account = identity.addSession();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        KeychainStorage(QStringLiteral("quillshot"))
            .setJSON(StoredSession(account.vas, account.refreshToken, account.expiresAt,
                                   VeldaneAccount(VeldaneAccountID(account.accountId), account.email),
                                   QStringLiteral("quillshot"), now),
                     KeychainStorage::Keys::session());
        session.applyManagerState(VeldaneAccountManager::State::signedIn(
            VeldaneAccount(VeldaneAccountID(account.accountId), account.email)));
    }

    // The lines the diagnostic log has recorded that contain the text, as "level message".
    static QStringList loggedLines(const QString& text)
    {
        QCoreApplication::processEvents();
        QStringList found;
        for (const DiagnosticLog::Entry& entry : DiagnosticLog::shared().snapshot()) {
            if (entry.msg.contains(text)) {
                found.append(entry.level + QLatin1Char(' ') + entry.msg);
            }
        }
        return found;
    }

    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    FakeIdentityService identity;
    FakeProductApi api{identity};
    AccountSessionService session;
    DeviceService device;
    SyncService sync{session, device};
    FakeIdentityService::Session account;
};

// The shared session's idle timeout, and its overall deadline, for one scope.
class ScopedTimeout {
public:
    explicit ScopedTimeout(std::chrono::milliseconds timeout)
        : m_previous(SyncURLSession::shared().setTimeout(timeout))
    {
    }
    ~ScopedTimeout() { SyncURLSession::shared().setTimeout(m_previous); }

private:
    std::chrono::milliseconds m_previous;
};

class ScopedDeadline {
public:
    explicit ScopedDeadline(std::chrono::milliseconds deadline)
        : m_previous(SyncURLSession::shared().setDeadline(deadline))
    {
    }
    ~ScopedDeadline() { SyncURLSession::shared().setDeadline(m_previous); }

private:
    std::chrono::milliseconds m_previous;
};
