/*
 * Owns the account manager and adapts it to the desktop. When no session store is injected, the
 * constructor puts a read-ahead layer over a keychain store, and the manager is built on it from
 * the fixed configuration. The library's log calls come in through the static log, which turns
 * each event into one sorted line. restore runs the read-ahead and then the manager's restore,
 * checks after each suspension that the bridge still exists, and sets didJustRestore for a timed
 * window. presentationAnchor chooses an ordinary window for sign-in, and the notice about an
 * unremembered sign-in goes out at most once per bridge.
 */
#include "Services/VeldaneAccountBridge.h"

#include "App/WindowPlacement.h"
#include "Platform/AppChrome.h"
#include "Platform/FreedesktopNotifier.h"
#include "Services/DeviceService.h"
#include "Services/DiagnosticLog.h"
#include "Services/ReadAheadStorage.h"
#include "Utilities/Constants.h"
#include "Utilities/ServiceEndpoints.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "VeldaneAccount/VeldaneAccountLibrary.h"
#include "VeldaneAccount/VeldaneConfig.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {

// Names both the keychain storage and the account configuration.
const QString kAppSlug = QStringLiteral("quillshot");

// Panels float over the work (pickers, notices, previews, bars, overlays) and menus pop up; a
// sign-in is anchored to a real window of the app instead.
bool isPanel(const QWidget* window)
{
    // These window types count as panels whatever their flags.
    switch (window->windowType()) {
    case Qt::Popup:
    case Qt::Tool:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
    case Qt::SubWindow:
        return true;
    default:
        break;
    }
    const Qt::WindowFlags flags = window->windowFlags();
    // An ordinary window still counts as a panel when it is frameless or bypasses the window
    // manager.
    return flags.testFlag(Qt::FramelessWindowHint) || flags.testFlag(Qt::BypassWindowManagerHint);
}

QWidget* anchorCandidate()
{
    QWidget* active = QApplication::activeWindow();
    if (active && !isPanel(active)) {
        return active;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto visible = std::find_if(windows.begin(), windows.end(), [](QWidget* window) {
        return window->isVisible() && !isPanel(window);
    });
    if (visible != windows.end()) {
        return *visible;
    }
    // Last resort: the window may be hidden; presentationAnchor brings it forward anyway.
    const auto any =
        std::find_if(windows.begin(), windows.end(), [](QWidget* window) { return !isPanel(window); });
    return any != windows.end() ? *any : nullptr;
}

} // namespace

VeldaneAccountBridge::VeldaneAccountBridge(QObject* parent)
    : VeldaneAccountBridge(Dependencies(), parent)
{
}

VeldaneAccountBridge::VeldaneAccountBridge(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_chrome(dependencies.chrome)
    , m_secretStore(dependencies.manager.secretStore)
{
    // An injected store is used as given, and m_readAhead stays null, so readStoredSessionAhead
    // then does nothing.
    if (!dependencies.manager.storage) {
        m_readAhead = std::make_shared<ReadAheadStorage>(
            std::make_shared<KeychainStorage>(kAppSlug, std::nullopt, m_secretStore));
        // The same object serves as the manager's storage and the bridge's read-ahead handle, so
        // the manager reads from the layer that was prefetched into.
        dependencies.manager.storage = m_readAhead;
    }
    // May be null; a desktop notifier is made only when the first notice is due.
    m_notifier = std::move(dependencies.notifier);
    // Comes after the storage is set, because dependencies.manager is moved into the manager here.
    m_manager = std::make_unique<VeldaneAccountManager>(accountConfig(dependencies.network),
                                                        std::move(dependencies.manager));
    connect(m_manager.get(), &VeldaneAccountManager::sessionNotRemembered, this,
            &VeldaneAccountBridge::noticeNotRemembered);
}

VeldaneAccountBridge::~VeldaneAccountBridge() = default;

VeldaneConfig VeldaneAccountBridge::accountConfig(QNetworkAccessManager* network)
{
    return VeldaneConfig(ServiceEndpoints::openIdIssuer(), ServiceEndpoints::identityService(), kAppSlug,
                         QStringLiteral("quillshot"), Constants::version(),
                         VeldaneAccountLibrary::libVersion(),
                         QUrl(QStringLiteral("quillshot://auth/callback")), AuthScheme::systemBrowser,
                         std::nullopt, {QStringLiteral("veldane.account")}, network,
                         &VeldaneAccountBridge::log, DeviceService::currentDeviceID());
}

QString VeldaneAccountBridge::logLine(const QString& event, const QMap<QString, QString>& fields)
{
    QStringList pairs;
    pairs.reserve(fields.size());
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        pairs.append(it.key() + QLatin1Char('=') + it.value());
    }
    // Whole "key=value" texts are compared, so "a-b=…" comes before "a=…".
    std::sort(pairs.begin(), pairs.end());
    // Fields {b:"2", a:"1"} for event "refresh" give "facade.refresh a=1 b=2". With no fields, the
    // line ends in a space.
    return QStringLiteral("facade.") + event + QLatin1Char(' ') + pairs.join(QLatin1Char(' '));
}

void VeldaneAccountBridge::log(VeldaneLogLevel level, const QString& event,
                               const QMap<QString, QString>& fields)
{
    const QString line = logLine(event, fields);
    // No default branch, so a level outside these four writes nothing.
    switch (level) {
    case VeldaneLogLevel::debug:
    case VeldaneLogLevel::info:
        DiagnosticLog::info(line);
        return;
    case VeldaneLogLevel::warning:
    case VeldaneLogLevel::error:
        DiagnosticLog::error(line);
        return;
    }
}

QCoro::Task<> VeldaneAccountBridge::readStoredSessionAhead()
{
    // The local shared_ptr copy keeps the storage alive across the suspension.
    if (const std::shared_ptr<ReadAheadStorage> storage = m_readAhead) {
        auto reading = storage->readAhead(VeldaneAccountManager::sessionKey());
        co_await std::move(reading);
    }
}

QCoro::Task<std::optional<VeldaneAccount>> VeldaneAccountBridge::restore()
{
    // The bridge can be destroyed while restore is suspended. After each co_await, members are
    // touched only if this pointer is still set.
    const QPointer<VeldaneAccountBridge> self(this);
    auto reading = readStoredSessionAhead();
    co_await std::move(reading);
    if (!self) {
        co_return std::nullopt;
    }
    auto restoring = m_manager->restore(true);
    std::optional<VeldaneAccount> account = co_await std::move(restoring);
    // Covers two cases: no account restored, or the bridge destroyed during the manager's restore.
    // Either way the flag is left alone.
    if (!self || !account) {
        co_return account;
    }
    setDidJustRestore(true);
    // Each restore clears the flag on its own schedule, even when a later one set it again.
    QTimer::singleShot(m_justRestoredDuration, this, [this] { setDidJustRestore(false); });
    co_return account;
}

QString VeldaneAccountBridge::notRememberedNotice()
{
    return QStringLiteral("No desktop keyring could keep your sign-in: sign-in will not be remembered, and "
                          "Quillshot will ask you to sign in again at its next start.");
}

void VeldaneAccountBridge::noticeNotRemembered()
{
    DiagnosticLog::warn(QStringLiteral("auth.signin step=store_session outcome=memory_only"));
    // The warning is logged for every unremembered session, but the user sees the notice only
    // once.
    if (m_notRememberedShown) {
        return;
    }
    m_notRememberedShown = true;
    if (!m_notifier) {
        m_notifier = std::make_shared<FreedesktopNotifier>();
    }
    m_notifier->show(QStringLiteral("quillshot.sign_in_not_remembered"), QStringLiteral("Quillshot"),
                     notRememberedNotice());
}

std::optional<VeldaneAccountBridge::Session> VeldaneAccountBridge::currentSession() const
{
    const VeldaneAccountManager::State& state = m_manager->state();
    // Being signed in is not enough: an account must also be present.
    if (state.kind() != VeldaneAccountManager::State::Kind::signedIn || !state.account()) {
        return std::nullopt;
    }
    const std::optional<StoredSession> stored = m_manager->currentSession();
    if (!stored) {
        return std::nullopt;
    }
    // Combines the stored session's vas with the account's id and primary email.
    return Session{stored->vas(), state.account()->veldaneAccountId().raw(), state.account()->emailPrimary()};
}

QWidget* VeldaneAccountBridge::presentationAnchor() const
{
    QWidget* window = anchorCandidate();
    if (!window) {
        return nullptr;
    }
    // m_chrome is a QPointer: it is null when no chrome was given or the chrome has since been
    // destroyed, and then the policy is left alone.
    if (m_chrome) {
        m_chrome->setActivationPolicy(AppChrome::ActivationPolicy::regular);
    }
    WindowPlacement::bringToFront(window);
    return window;
}

void VeldaneAccountBridge::setDidJustRestore(bool value)
{
    // Emits only on a real change, so a second restore inside the window raises no extra signal.
    if (m_didJustRestore == value) {
        return;
    }
    m_didJustRestore = value;
    Q_EMIT didJustRestoreChanged();
}
