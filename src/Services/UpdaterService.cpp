/*
 * Connects an optional update checker to the app's update state: the constructor wires the
 * checker's callbacks and signals into private setters, and each setter emits its change signal
 * only when the value really changes. checkForUpdates makes the app a regular application for one
 * check cycle and remembers the policy it replaced. handleCycleFinished records the failure text
 * and puts that policy back. Without a checker, asking for a check only shows the package-manager
 * message. Construction also compares the running version with the stored one, so update events
 * are recorded once per version change.
 */
#include "Services/UpdaterService.h"

#include "Services/Analytics.h"
#include "Utilities/Constants.h"
#include "Utilities/ServiceEndpoints.h"
#include "Utilities/UserDefaults.h"
#include "Views/Alert.h"

#include <QPointer>
#include <QTimer>

namespace {

// Read on every allowedChannels call; a missing value counts as false.
const QString kBetaKey = QStringLiteral("quillshot.updates.betaEnabled");
// The version seen at the last start, compared and rewritten by trackPostInstallIfNeeded.
const QString kLastKnownVersionKey = QStringLiteral("quillshot.lastKnownVersion");

} // namespace

UpdaterService::UpdaterService(AppChrome& chrome, std::unique_ptr<UpdateChecker> checker,
                               MessagePresenter showMessage, QObject* parent)
    : QObject(parent)
    , m_chrome(chrome)
    , m_checker(std::move(checker))
    , m_showMessage(std::move(showMessage))
{
    if (m_checker) {
        QPointer<UpdaterService> self(this);
        // The checker's callbacks never write this service directly: each hops to the main
        // thread's next turn and does nothing once the service is gone.
        m_checker->onPendingUpdateChange = [self](bool pending) {
            // With self as the context object, Qt drops the queued call if the service is
            // destroyed first; the check inside covers the same case.
            QTimer::singleShot(0, self, [self, pending] {
                if (self) {
                    self->setPendingUpdateAvailable(pending);
                }
            });
        };
        // The checker calls this itself, so it answers an empty list once the service is gone
        // instead of touching a dead object.
        m_checker->allowedChannels = [self] { return self ? self->allowedChannels() : QStringList(); };
        connect(m_checker.get(), &UpdateChecker::canCheckForUpdatesChanged, this,
                [this] { setCanCheckForUpdates(m_checker->canCheckForUpdates()); });
        connect(m_checker.get(), &UpdateChecker::cycleFinished, this, &UpdaterService::handleCycleFinished);
        // Deferred to the next turn, so the change signal comes after construction, when anything
        // connected to the service can receive it.
        QTimer::singleShot(0, this, [this] { setCanCheckForUpdates(m_checker->canCheckForUpdates()); });
    }
    // Runs whether or not a checker exists.
    trackPostInstallIfNeeded();
}

UpdaterService::~UpdaterService() = default;

std::unique_ptr<UpdateChecker> UpdaterService::defaultChecker()
{
    const QUrl feed = ServiceEndpoints::updateFeed();
    // A blank or whitespace-only feed gives no checker, and checkForUpdates then falls back to the
    // package-manager message.
    if (!hasValidUpdateConfig(feed.toString())) {
        return nullptr;
    }
    return UpdateChecker::createDefault(feed, Constants::version());
}

UpdaterService::MessagePresenter UpdaterService::systemMessagePresenter()
{
    return
        [](const QString& title, const QString& text) { Alert::show(title, text, QMessageBox::Information); };
}

bool UpdaterService::hasValidUpdateConfig(const QString& feed)
{
    return !feed.trimmed().isEmpty();
}

QString UpdaterService::packageManagerMessage()
{
    return tr("Quillshot is updated by your system's package manager. Use it to look for a newer version.");
}

void UpdaterService::checkForUpdates()
{
    if (!m_checker) {
        // Not a silent no-op: the user asked, so say where updates come from.
        if (m_showMessage) {
            m_showMessage(tr("Software Update"), packageManagerMessage());
        }
        return;
    }
    // Only the first of overlapping checks saves the policy; a second check before the cycle ends
    // would otherwise save "regular" and restore that.
    if (!m_policyBeforeCheck) {
        m_policyBeforeCheck = m_chrome.activationPolicy();
    }
    m_chrome.setActivationPolicy(AppChrome::ActivationPolicy::regular);
    m_checker->checkForUpdates();
}

QStringList UpdaterService::allowedChannels() const
{
    if (UserDefaults::standard().boolValue(kBetaKey).value_or(false)) {
        return {QStringLiteral("beta")};
    }
    return {};
}

void UpdaterService::handleCycleFinished(const std::optional<UpdateChecker::CycleError>& error)
{
    if (error) {
        // Errors from the checker's own domain leave the previous status message as it was; any
        // other error replaces it.
        if (!error->checkerDomain) {
            setStatusMessage(QStringLiteral("Update check failed: ") + error->description);
        }
    } else {
        // A successful cycle clears any earlier failure text.
        setStatusMessage(std::nullopt);
    }
    if (m_policyBeforeCheck) {
        m_chrome.setActivationPolicy(*m_policyBeforeCheck);
        // Cleared, so the next check saves the policy afresh.
        m_policyBeforeCheck.reset();
    }
}

void UpdaterService::setCanCheckForUpdates(bool value)
{
    if (m_canCheckForUpdates != value) {
        m_canCheckForUpdates = value;
        Q_EMIT canCheckForUpdatesChanged();
    }
}

void UpdaterService::setPendingUpdateAvailable(bool value)
{
    if (m_pendingUpdateAvailable != value) {
        m_pendingUpdateAvailable = value;
        Q_EMIT pendingUpdateAvailableChanged();
    }
}

void UpdaterService::setStatusMessage(const std::optional<QString>& value)
{
    // Compares optionals, so no message (nullopt) and an empty message count as different.
    if (m_statusMessage != value) {
        m_statusMessage = value;
        Q_EMIT statusMessageChanged();
    }
}

void UpdaterService::trackPostInstallIfNeeded()
{
    const QString current = Constants::version();
    // With no version known, nothing is recorded and the stored value is left alone.
    if (current.isEmpty()) {
        return;
    }
    SettingsStore& defaults = UserDefaults::standard();
    const QString last = defaults.stringValue(kLastKnownVersionKey).value_or(QString());
    // A first start (nothing stored) records no events and only stores the version. With "1.2"
    // stored and "1.3" running, both events go out with 1.2 → 1.3, then 1.3 is stored. An
    // unchanged version writes nothing.
    if (!last.isEmpty() && last != current) {
        Analytics::track(QStringLiteral("update_installed"),
                         {{QStringLiteral("from_version"), last}, {QStringLiteral("to_version"), current}});
        Analytics::track(QStringLiteral("app_updated"),
                         {{QStringLiteral("prior_version"), last},
                          {QStringLiteral("new_version"), current},
                          {QStringLiteral("install_channel"), Analytics::installChannel()}});
    }
    if (last != current) {
        defaults.setValue(kLastKnownVersionKey, current);
    }
}
