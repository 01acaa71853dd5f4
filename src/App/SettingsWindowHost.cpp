/*
 * Opens the settings window, building it on the first call and reusing it afterwards, and switches
 * the app's activation policy to regular while the window is in use. open checks the shared
 * services, builds through build, places the window with ensureVisible and WindowPlacement, and
 * attaches one close observer. That observer puts the policy back to accessory unless an
 * onboarding window exists, then emits closed. selectPane goes through open, and each step writes
 * to the log sink.
 */
#include "App/SettingsWindowHost.h"

#include "App/AppDelegate.h"
#include "App/HostedWindow.h"
#include "App/WindowPlacement.h"
#include "Platform/AppChrome.h"
#include "Platform/SystemLog.h"
#include "Services/HotkeyService.h"
#include "Views/Markup/EditorPalette.h"
#include "Views/SettingsView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTabWidget>

namespace {

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The number the log lines carry for the policy: regular 0, accessory 1.
int policyNumber(AppChrome::ActivationPolicy policy) {
    return policy == AppChrome::ActivationPolicy::regular ? 0 : 1;
}

// Used only when the window is re-centred; a pointer on no screen falls back to the window's own
// screen, then to the primary one.
QScreen* targetScreen(const QWidget* window) {
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) {
        return screen;
    }
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

} // namespace

SettingsWindowHost::SettingsWindowHost(AppChrome& chrome, QObject* parent)
    : QObject(parent)
    , m_chrome(chrome) {
    // log is a public member, so a caller may replace or clear it afterwards; write stays silent
    // once it is empty.
    log = systemLog();
}

SettingsWindowHost::~SettingsWindowHost() {
    // Disconnecting first keeps the close observer from running while the window is deleted; the
    // window has no parent and is not deleted on close, so the host deletes it itself.
    disconnect(m_closeObserver);
    delete m_window.data();
}

SettingsWindowHost::LogSink SettingsWindowHost::systemLog() {
    return [](LogLevel level, const QString& line) {
        SystemLog::standard().write(level == LogLevel::error ? SystemLog::Priority::error
                                                             : SystemLog::Priority::info,
                                    QStringLiteral("settings"), line);
    };
}

void SettingsWindowHost::write(LogLevel level, const QString& line) const {
    if (log) {
        log(level, line);
    }
}

void SettingsWindowHost::open() {
    write(LogLevel::standard,
          QStringLiteral("openSettingsWindow: invoked, hasExisting=%1, policy=%2")
              .arg(flag(m_window), QString::number(policyNumber(m_chrome.activationPolicy()))));
    // Reuse: an existing window, even a closed one, is shown again without forced centring, so it
    // stays where it was unless too little of it is on a screen.
    if (m_window) {
        m_chrome.setActivationPolicy(AppChrome::ActivationPolicy::regular);
        ensureVisible(m_window, false, log);
        WindowPlacement::bringToFront(m_window);
        observeClose(m_window);
        write(LogLevel::standard, QStringLiteral("openSettingsWindow: reuse complete, isVisible=%1")
                                      .arg(flag(m_window->isVisible())));
        return;
    }

    // Each of these services is handed to the panes; the hotkey service alone may be missing. The
    // first missing one is logged and nothing is built, so a later call tries again.
    const std::pair<const void*, const char*> required[] = {
        {AppDelegate::sharedSettings, "sharedSettings"},
        {AppDelegate::sharedPermissionService, "sharedPermissionService"},
        {AppDelegate::sharedAccountSessionService, "sharedAccountSessionService"},
        {AppDelegate::sharedSyncService, "sharedSyncService"},
        {AppDelegate::sharedVeldaneAccountBridge, "sharedVeldaneAccountBridge"},
        {AppDelegate::sharedUpdaterService, "sharedUpdaterService"},
    };
    for (const auto& [service, name] : required) {
        if (!service) {
            write(LogLevel::error, QStringLiteral("openSettingsWindow: %1 is nil — refusing to present")
                                       .arg(QLatin1String(name)));
            return;
        }
    }

    m_chrome.setActivationPolicy(AppChrome::ActivationPolicy::regular);
    write(LogLevel::standard, QStringLiteral("openSettingsWindow: policy → regular, activated"));
    build();
    // A newly built window is always centred, on the screen under the pointer.
    ensureVisible(m_window, true, log);
    write(LogLevel::standard,
          QStringLiteral("openSettingsWindow: built tabController + window, ordering front"));
    WindowPlacement::bringToFront(m_window);
    observeClose(m_window);
    write(LogLevel::standard, QStringLiteral("openSettingsWindow: makeKeyAndOrderFront done, isVisible=%1")
                                  .arg(flag(m_window->isVisible())));
}

void SettingsWindowHost::build() {
    auto* window = new HostedWindow;
    window->setObjectName(QLatin1String(settingsWindowIdentifier));
    // Closing only hides the window, so m_window stays set and the next open reuses it.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    window->applyDarkAppearance(EditorPalette::chromeBackground());

    auto* tabs = new QTabWidget(window);
    tabs->setDocumentMode(true);
    const SettingsView::Services services = {
        .settings = AppDelegate::sharedSettings,
        .permissionService = AppDelegate::sharedPermissionService,
        .accountSessionService = AppDelegate::sharedAccountSessionService,
        .veldaneAccountBridge = AppDelegate::sharedVeldaneAccountBridge,
        .syncService = AppDelegate::sharedSyncService,
        .updaterService = AppDelegate::sharedUpdaterService,
        .shortcutRegistrar =
            AppDelegate::sharedHotkeyService ? &AppDelegate::sharedHotkeyService->shortcutRegistrar() : nullptr,
    };
    // Tabs are added in allSettingsPanes' order, which selectPane relies on when it turns a pane
    // into a tab index.
    for (SettingsPane pane : allSettingsPanes) {
        auto* view = new SettingsView(pane, services);
        view->setObjectName(rawValue(pane));
        view->setAccessibleName(rawValue(pane));
        tabs->addTab(view, QIcon::fromTheme(iconName(pane)), rawValue(pane));
    }
    // The title names the pane shown, starting with "General".
    window->setWindowTitle(rawValue(SettingsPane::general));
    connect(tabs, &QTabWidget::currentChanged, window,
            [window, tabs](int index) { window->setWindowTitle(tabs->tabText(index)); });
    window->setCentralWidget(tabs);
    window->adjustSize();

    m_window = window;
    m_tabController = tabs;
}

void SettingsWindowHost::observeClose(HostedWindow* window) {
    // Exactly one close observer, however often the window is opened.
    disconnect(m_closeObserver);
    QPointer<SettingsWindowHost> self(this);
    // The lambda holds a QPointer and does nothing once the host is gone; it disconnects itself
    // after the first close, and the next open connects it again.
    m_closeObserver = connect(window, &HostedWindow::willClose, this, [self] {
        if (!self) {
            return;
        }
        // When the callback is unset, closing always returns the app to the accessory policy.
        if (!(self->onboardingWindowExists && self->onboardingWindowExists())) {
            self->m_chrome.setActivationPolicy(AppChrome::ActivationPolicy::accessory);
        }
        disconnect(self->m_closeObserver);
        Q_EMIT self->closed();
    });
}

void SettingsWindowHost::selectPane(SettingsPane pane) {
    if (!m_window) {
        open();
    }
    // Still null when open refused because a service was missing.
    if (!m_tabController) {
        return;
    }
    // The tab index is the pane's index in allSettingsPanes; a pane missing from the list leaves
    // the current tab unchanged.
    for (qsizetype index = 0; index < qsizetype(allSettingsPanes.size()); ++index) {
        if (allSettingsPanes[index] == pane) {
            m_tabController->setCurrentIndex(int(index));
        }
    }
}

void SettingsWindowHost::ensureVisible(QWidget* window, bool forceCenter, const LogSink& log) {
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) {
        return;
    }
    if (!forceCenter) {
        QList<QRect> visibleAreas;
        for (const QScreen* screen : screens) {
            visibleAreas.append(screen->availableGeometry());
        }
        // When not forced, the window stays put if WindowPlacement judges enough of its frame to
        // lie within the screens' available areas.
        if (WindowPlacement::showsEnoughOf(window->frameGeometry(), visibleAreas)) {
            return;
        }
    }
    QScreen* target = targetScreen(window);
    // Only the frame's size is kept; the new position comes from centring that size in the target
    // screen's available area.
    const QRect frame =
        WindowPlacement::centeredIgnoringBounds(window->frameGeometry().size(), target->availableGeometry());
    window->move(frame.topLeft());
    if (log) {
        log(LogLevel::standard, QStringLiteral("ensureSettingsWindowVisible: re-centered force=%1 on %2")
                                    .arg(flag(forceCenter), target->name()));
    }
}
