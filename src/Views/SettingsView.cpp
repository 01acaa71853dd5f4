/*
 * Hosts one settings tab: builds that pane's form inside a fixed-size, vertically scrolling area
 * and holds the services, the desktop hooks and the launch-at-login state the forms reach through
 * this view. Desktop gathers the outside effects (folder pickers, alerts, opening addresses,
 * sign-in, reset, diagnostics, version), so a caller can pass its own set instead of
 * Desktop::system. With an account session, the view watches it and closes the settings window
 * when a signed-in session becomes signed out. That window is looked up one event-loop turn after
 * construction and again on each non-spontaneous show, and is kept once found.
 */
#include "Views/SettingsView.h"

#include "App/AppDelegate.h"
#include "Platform/AutostartService.h"
#include "Platform/DesktopOpener.h"
#include "Platform/MicrophoneList.h"
#include "Services/AccountSessionService.h"
#include "Services/Analytics.h"
#include "Services/DiagnosticLog.h"
#include "Services/DiagnosticUploader.h"
#include "Services/ResetLocalData.h"
#include "Utilities/Constants.h"
#include "VeldaneAccount/ErrorTelemetryConsent.h"
#include "Views/AboutSettingsForm.h"
#include "Views/AccountSettingsForm.h"
#include "Views/GeneralSettingsForm.h"
#include "Views/HotkeysSettingsForm.h"
#include "Views/RecordingSettingsForm.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Qt's own dialog: it carries the prompt, which portal and GTK choosers drop.
std::optional<QString> chooseFolderWithPrompt(QWidget* parent, const QString& startFolder,
                                              const QString& prompt)
{
    QFileDialog dialog(parent, QStringLiteral("Choose a Folder"), startFolder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    dialog.setWindowModality(Qt::ApplicationModal);
    // Cancel, or an accept with nothing chosen, gives no folder.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    // In Directory mode with ShowDirsOnly, the first selected entry is the chosen folder's path.
    return dialog.selectedFiles().first();
}

} // namespace

SettingsView::Desktop SettingsView::Desktop::system()
{
    Desktop desktop;
    desktop.chooseFolder = [](QWidget* parent, const QString& startFolder) {
        return chooseFolderWithPrompt(parent, startFolder, QStringLiteral("Select"));
    };
    desktop.chooseBackupFolder = [](QWidget* parent, const QString& startFolder) {
        return chooseFolderWithPrompt(parent, startFolder, QStringLiteral("Select Backup Folder"));
    };
    desktop.alert = [](QWidget* parent, const QString& title, const QString& text) {
        // The title doubles as the main text; the detail goes in the informative text below it.
        QMessageBox alert(QMessageBox::Warning, title, title, QMessageBox::Ok, parent);
        alert.setInformativeText(text);
        alert.setWindowModality(Qt::ApplicationModal);
        alert.exec();
    };
    desktop.openUrl = [](const QUrl& url) {
        DesktopOpener::open(url, [](const QString& reason) {
            DiagnosticLog::warn(QStringLiteral("[Settings] Couldn't open the address: ") + reason);
        });
    };
    desktop.presentSignIn = [] {
        // Nothing is shown when there is no shared app delegate.
        if (AppDelegate::shared) {
            AppDelegate::shared->presentLoginFirstFlow(LoginFirstStep::signIn);
        }
    };
    desktop.resetLocalData = [](AccountSessionService& session) {
        ResetLocalData::Environment environment = ResetLocalData::Environment::system();
        // The system environment, except that the sync service comes from the app delegate.
        environment.syncService = AppDelegate::sharedSyncService;
        ResetLocalData::resetAndReturnToOnboarding(session, std::move(environment));
    };
    desktop.sendDiagnosticReport = [] { return DiagnosticUploader::shared().uploadManual(); };
    desktop.appVersion = [] { return std::optional<QString>(Constants::version()); };
    desktop.buildNumber = [] { return std::optional<QString>(Constants::build()); };
    return desktop;
}

SettingsView::SettingsView(SettingsPane pane, Services services, QWidget* parent)
    : SettingsView(pane, std::move(services), Desktop::system(), parent)
{
}

SettingsView::SettingsView(SettingsPane pane, Services services, Desktop desktop, QWidget* parent)
    : QWidget(parent)
    , errorTelemetryEnabled(ErrorTelemetryConsent::Keys::enabled(), true)
    , errorTelemetryOptOutShown(ErrorTelemetryConsent::Keys::optOutShown(), false)
    , errorTelemetryEUOptInShown(ErrorTelemetryConsent::Keys::euOptInShown(), false)
    , m_pane(pane)
    , m_services(std::move(services))
    , m_desktop(std::move(desktop))
    , m_launchAtLogin(AutostartService::standard().isEnabled())
{
    if (!m_services.microphones) {
        // Fills in the system microphone list when the caller gave none.
        m_services.microphones = MicrophoneList::create();
    }
    // Whatever the pane holds, the tab is this size; a longer form scrolls inside it.
    setFixedSize(contentWidth, contentHeight);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes straight to the form's controls.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The form is built after services and desktop are set, since each form is made with this
    // view.
    scroll->setWidget(paneContent());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    if (AccountSessionService* session = m_services.accountSessionService) {
        // The value found now is the starting point; only a later sign-out closes the window.
        m_wasAuthenticated = session->isAuthenticated();
        connect(session, &AccountSessionService::veldaneAccountIDChanged, this,
                &SettingsView::followAuthentication);
        connect(session, &AccountSessionService::accountChangedNotification, this,
                [this] { ++m_accountStateVersion; });
    }
    // Looks for the host window after this turn; showEvent asks again if the view is not in one
    // yet.
    scheduleWindowHandOver();
}

SettingsView::~SettingsView() = default;

QSize SettingsView::sizeHint() const
{
    return {contentWidth, contentHeight};
}

QWidget* SettingsView::paneContent()
{
    switch (m_pane) {
    case SettingsPane::general:
        return new GeneralSettingsForm(*this);
    case SettingsPane::recording:
        return new RecordingSettingsForm(*this);
    case SettingsPane::hotkeys:
        return new HotkeysSettingsForm(*this);
    case SettingsPane::account:
        return new AccountSettingsForm(*this);
    case SettingsPane::about:
        return new AboutSettingsForm(*this);
    }
    // A value outside the five panes gets an empty widget.
    return new QWidget;
}

void SettingsView::setLaunchAtLogin(bool value)
{
    // Equal values return early, which also ends the retry below once the desktop's state matches.
    if (value == m_launchAtLogin) {
        return;
    }
    m_launchAtLogin = value;
    // The change signal goes out before the desktop is asked, so the form follows the request at
    // once.
    Q_EMIT launchAtLoginChanged();
    AutostartService& autostart = AutostartService::standard();
    // Worked: asking for true when setEnabled fails and isEnabled reads false calls
    // setLaunchAtLogin(false); that emits again and tries setEnabled(false), and if that fails too
    // with isEnabled still false, the equality check stops it.
    if (const std::optional<QString> failure = autostart.setEnabled(value)) {
        DiagnosticLog::warn(QStringLiteral("launch_at_login: autostart operation failed: ") + *failure);
        // Shows what the desktop will really do; a change here asks once more for that state.
        setLaunchAtLogin(autostart.isEnabled());
    }
}

void SettingsView::scheduleWindowHandOver()
{
    if (m_windowResolved) {
        return;
    }
    // After the current turn, so a view made and signed out of in one turn has no window yet.
    QPointer<SettingsView> self(this);
    QTimer::singleShot(0, this, [self] {
        // Stops if the view was destroyed, the window is already known, or the view is still its
        // own top level and so not yet inside a settings window.
        if (!self || self->m_windowResolved || self->window() == self.data()) {
            return;
        }
        self->m_windowResolved = true;
        // Kept for followAuthentication, which closes this window on sign-out.
        self->m_settingsWindow = self->window();
    });
}

void SettingsView::followAuthentication()
{
    // Connected only when accountSessionService was non-null at construction.
    const bool authenticated = m_services.accountSessionService->isAuthenticated();
    // Worked: signed in, then signed out gives true; signed out to signed in, or an ID change that
    // stays signed in, gives false.
    const bool signedOut = m_wasAuthenticated && !authenticated;
    m_wasAuthenticated = authenticated;
    // If the window was never found, a sign-out only updates the remembered state.
    if (signedOut && m_settingsWindow) {
        m_settingsWindow->close();
    }
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window coming back from the taskbar is not a new visit.
    if (event->spontaneous()) {
        return;
    }
    scheduleWindowHandOver();
    // Each non-spontaneous show logs one settings_viewed event with the tab, for example "about".
    Analytics::track(QStringLiteral("settings_viewed"), {{QStringLiteral("tab"), analyticsTab(m_pane)}});
}
