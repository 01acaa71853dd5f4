#include "Services/AccountSessionService.h"

#include "Services/DiagnosticLog.h"
#include "Services/VeldaneAccountBridge.h"
#include "Utilities/UserDefaults.h"
#include "VeldaneAccount/VeldaneAccountManager.h"

#include <QTimer>

AccountSessionService::AccountSessionService(QObject* parent) : QObject(parent) {}

void AccountSessionService::attach(VeldaneAccountBridge* bridge)
{
    m_bridge = bridge;
    // The restore runs after start-up returns, as a main-thread task would.
    QTimer::singleShot(0, this, [this] { markLaunchRestoreDone(); });
}

QCoro::Task<LaunchRoute> AccountSessionService::launchRoute()
{
    if (!m_bridge) {
        DiagnosticLog::info(QStringLiteral("launch.route step=launchRoute outcome=no_bridge"));
        markLaunchRestoreDone();
        const bool onboarded =
            UserDefaults::standard().boolValue(QStringLiteral("hasCompletedOnboardingV3")).value_or(false);
        co_return onboarded ? LaunchRoute::app : LaunchRoute::signIn;
    }
    markLaunchRestoreDone();
    co_return LaunchRoute::signIn;
}

void AccountSessionService::cancelPendingSignIn()
{
    if (m_bridge) {
        m_bridge->manager().cancelSignIn();
    }
}

void AccountSessionService::markLaunchRestoreDone()
{
    if (m_didCompleteLaunchRestore) {
        return;
    }
    m_didCompleteLaunchRestore = true;
    Q_EMIT didCompleteLaunchRestoreChanged();
}
