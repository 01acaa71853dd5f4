#pragma once

#include "Models/LaunchRoute.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

class SyncService;
class VeldaneAccountBridge;

// The app's record of who is signed in; authorizes cloud requests.
class AccountSessionService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool didCompleteLaunchRestore READ didCompleteLaunchRestore NOTIFY didCompleteLaunchRestoreChanged)
public:
    explicit AccountSessionService(QObject* parent = nullptr);

    // Keeps the bridge weakly, follows its account manager and starts restoring the stored
    // session on the main thread; returns at once.
    void attach(VeldaneAccountBridge* bridge);

    QCoro::Task<LaunchRoute> launchRoute();
    void cancelPendingSignIn();

    bool didCompleteLaunchRestore() const { return m_didCompleteLaunchRestore; }
    VeldaneAccountBridge* bridge() const { return m_bridge; }

    QPointer<SyncService> syncService;

Q_SIGNALS:
    void didCompleteLaunchRestoreChanged();

private:
    void markLaunchRestoreDone();

    QPointer<VeldaneAccountBridge> m_bridge;
    bool m_didCompleteLaunchRestore = false;
};
