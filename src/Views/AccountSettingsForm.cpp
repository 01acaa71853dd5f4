/*
 * The Account pane of settings. The constructor builds the account, advanced, app hub, cloud sync
 * and local backup sections in that order, then ties them to the account session, sync service and
 * app settings through their change signals. showState is the central refresh: it shows or hides
 * rows by sign-in state, rebuilds the provider buttons when the busy flag changes, and ends with
 * showSync and showBackup. showSync finishes in showAges, which also runs a one-second ticker for
 * the "ago" texts. Any of the services may be null; each path checks for that and either hides its
 * part or does nothing.
 */
#include "Views/AccountSettingsForm.h"

#include "Models/AppSettings.h"
#include "Onboarding/AccountHubView.h"
#include "Platform/SymbolImage.h"
#include "Services/AccountSessionService.h"
#include "Services/SyncService.h"
#include "Utilities/ServiceEndpoints.h"
#include "VeldaneAccount/VeldaneProviderButtons.h"
#include "Views/Markup/EditorPalette.h"
#include "Views/MiddleElidedLabel.h"
#include "Views/SettingsForm.h"
#include "Views/SettingsView.h"
#include "Views/ToggleSwitch.h"

#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>

namespace {

// The storage bar counts in thousandths: QProgressBar takes an int, which a byte count of a
// 2 GiB quota already overflows.
constexpr int kStorageBarSteps = 1000;

// The secondary chrome colour at 55% opacity, used for the small sync note and for the backup path
// when no folder is chosen.
QColor tertiaryText()
{
    QColor colour = EditorPalette::chromeSecondaryText();
    colour.setAlphaF(0.55f);
    return colour;
}

// Only the WindowText role is changed, which is the role a QLabel draws its text with; the
// widget's other palette roles are kept.
void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// A whole row that opens the account page: the title, a flexible space and the outward arrow.
QPushButton* accountLinkRow(const QString& title)
{
    // The button gets no text of its own because the child labels in its layout draw the row. The
    // object name and accessible name carry the title, so lookups and screen readers still find
    // the row.
    QPushButton* row = SettingsForm::button(QString());
    row->setObjectName(title);
    row->setAccessibleName(title);
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(6);
    auto* label = new QLabel(title);
    layout->addWidget(label);
    layout->addStretch(1);
    auto* arrow = new QLabel;
    arrow->setPixmap(SymbolImage::pixmap(QStringLiteral("arrow.up.right.square"), 11,
                                         EditorPalette::chromeSecondaryText(), row->devicePixelRatioF()));
    // When no symbol image is available the pixmap is null, and a text arrow in the same colour
    // takes its place.
    if (arrow->pixmap().isNull()) {
        arrow->setText(QStringLiteral("↗"));
        setTextColour(arrow, EditorPalette::chromeSecondaryText());
    }
    layout->addWidget(arrow);
    // The row is at least as tall as the label plus 8 pixels, which leaves room for the 2-pixel
    // top and bottom margins.
    row->setMinimumHeight(label->sizeHint().height() + 8);
    return row;
}

} // namespace

AccountSettingsForm::AccountSettingsForm(SettingsView& view, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
{
    // The order matters: buildAccountSection installs the page layout through
    // SettingsForm::page(this), and the two builders after it take layout() and cast it to
    // QBoxLayout.
    buildAccountSection();
    buildCloudSyncSection();
    buildLocalBackupSection();
    // The trailing stretch keeps the sections packed at the top of the pane.
    static_cast<QBoxLayout*>(layout())->addStretch(1);

    if (AccountSessionService* session = m_view.services().accountSessionService) {
        // Each of these three session changes reruns the whole showState refresh.
        for (auto changed :
             {&AccountSessionService::veldaneAccountIDChanged, &AccountSessionService::accountEmailChanged,
              &AccountSessionService::isAuthenticatingChanged}) {
            connect(session, changed, this, &AccountSettingsForm::showState);
        }
        // Another account's figures are not this one's: they are asked for as on showing the pane.
        connect(session, &AccountSessionService::veldaneAccountIDChanged, this,
                &AccountSettingsForm::refreshStorageIfSyncing);
    }
    // Fills in every row once, before any signal has fired.
    showState();
}

AccountSettingsForm::~AccountSettingsForm() = default;

QString AccountSettingsForm::screenshotCountText(qint64 count)
{
    // For example, 1 gives "1 screenshot", while 0 and 2 give "0 screenshots" and "2 screenshots".
    return QString::number(count) + QStringLiteral(" screenshot") +
           (count == 1 ? QString() : QStringLiteral("s"));
}

double AccountSettingsForm::storageFraction(qint64 used, qint64 limit)
{
    // A limit of zero or less counts as 1, so nothing is divided by zero, and the result is
    // clamped to 0..1. For example, 3 used of 4 gives 0.75; 500 used with a limit of 0 gives 500,
    // clamped to 1.0.
    const double total = double(std::max<qint64>(limit, 1));
    return std::clamp(double(used) / total, 0.0, 1.0);
}

QString AccountSettingsForm::relativeDuration(qint64 seconds)
{
    // A negative span, such as a date later than the current time, reads as "0 sec".
    seconds = std::max<qint64>(seconds, 0);
    const auto part = [](qint64 value, const char* unit) {
        return QString::number(value) + QLatin1Char(' ') + QLatin1String(unit);
    };
    const auto pair = [&](qint64 big, const char* bigUnit, qint64 small, const char* smallUnit) {
        return small == 0 ? part(big, bigUnit)
                          : part(big, bigUnit) + QStringLiteral(", ") + part(small, smallUnit);
    };
    // Only the two largest units are shown, and a zero smaller unit is dropped. Examples: 59 gives
    // "59 sec"; 3725 gives "1 hr, 2 min" (3725/3600 = 1, 125/60 = 2); 7200 gives "2 hr"; 90061
    // gives "1 day, 1 hr".
    if (seconds < 60) {
        return part(seconds, "sec");
    }
    if (seconds < 3600) {
        return pair(seconds / 60, "min", seconds % 60, "sec");
    }
    if (seconds < 86400) {
        return pair(seconds / 3600, "hr", seconds % 3600 / 60, "min");
    }
    const qint64 days = seconds / 86400;
    // Only "day" takes a plural; "hr", "min" and "sec" stay as they are for any count.
    return pair(days, days == 1 ? "day" : "days", seconds % 86400 / 3600, "hr");
}

bool AccountSettingsForm::isSignedIn() const
{
    // Signed in means a session service exists and reports that it is authenticated; no service
    // counts as signed out.
    const AccountSessionService* session = m_view.services().accountSessionService;
    return session && session->isAuthenticated();
}

// ---- Layout ----

void AccountSettingsForm::buildAccountSection()
{
    // Installs the page layout on this form. The other section builders read it back through
    // layout().
    QBoxLayout* page = SettingsForm::page(this);
    m_account = SettingsForm::section(page, QStringLiteral("Account"));

    m_email = new QLabel;
    m_email->setObjectName(QStringLiteral("accountEmail"));
    // The address comes from the identity service: plain text, never markup.
    m_email->setTextFormat(Qt::PlainText);
    m_email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_account->addRow(QStringLiteral("Account"), m_email);

    m_signOut = SettingsForm::button(QStringLiteral("Sign out"));
    // Red text marks the button as destructive; the reset button below uses the same style.
    m_signOut->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(EditorPalette::red().name()));
    connect(m_signOut, &QPushButton::clicked, this, &AccountSettingsForm::signOut);
    m_account->addRow(m_signOut);

    // The row widget stays in the form for the pane's whole life, while rebuildProviderButtons
    // replaces the buttons inside it. This lets showState keep toggling the row by this widget.
    m_providerRow = new QWidget;
    auto* providerLayout = new QVBoxLayout(m_providerRow);
    providerLayout->setContentsMargins(0, 4, 0, 4);
    m_account->addRow(m_providerRow);
    // Has to run after m_providerRow and its layout exist, because the new buttons are added to
    // that layout.
    rebuildProviderButtons();

    m_signInCaption =
        SettingsForm::caption(QStringLiteral("Sign in to sync your screenshots across every device."));
    m_account->addRow(m_signInCaption);
    m_status = SettingsForm::caption(QString());
    m_status->setObjectName(QStringLiteral("accountStatus"));
    m_account->addRow(m_status);

    // All three rows open the same account page on the maker's website; only their titles differ.
    for (const char* title : {"Manage devices", "Export my data", "Delete account"}) {
        QPushButton* link = accountLinkRow(QLatin1String(title));
        connect(link, &QPushButton::clicked, this, [this] {
            const QUrl accountPage =
                ServiceEndpoints::appendingPath(ServiceEndpoints::makerWebsite(), QStringLiteral("account"));
            // When the URL is invalid or no openUrl handler is supplied, a click does nothing.
            if (accountPage.isValid() && m_view.desktop().openUrl) {
                m_view.desktop().openUrl(accountPage);
            }
        });
        m_account->addRow(link);
        m_accountLinks.append(link);
    }

    QFormLayout* advanced = SettingsForm::section(page, QStringLiteral("Advanced"));
    m_reset = SettingsForm::button(QStringLiteral("Reset & clear local data"));
    m_reset->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(EditorPalette::red().name()));
    connect(m_reset, &QPushButton::clicked, this, &AccountSettingsForm::confirmReset);
    advanced->addRow(m_reset);
    advanced->addRow(
        SettingsForm::caption(QStringLiteral("Signs you out and clears everything stored on this "
                                             "computer, then restarts. You'll need to sign in again.")));

    QFormLayout* hub = SettingsForm::section(page, QStringLiteral("Your Veldane apps"));
    // Keeps the group box so showState can hide the whole section. This relies on the section's
    // layout belonging to a QGroupBox; the sync and backup sections rely on the same thing.
    m_hubSection = static_cast<QGroupBox*>(hub->parentWidget());
    // The hub view is added only when a session service exists; otherwise the section stays empty.
    if (AccountSessionService* session = m_view.services().accountSessionService) {
        auto* hubView = new AccountHubView(*session);
        hubView->setMinimumHeight(360);
        hub->setContentsMargins(0, 0, 0, 0);
        hub->addRow(hubView);
    }
}

void AccountSettingsForm::buildCloudSyncSection()
{
    auto* page = static_cast<QBoxLayout*>(layout());
    QFormLayout* section = SettingsForm::section(page, QStringLiteral("Cloud Sync"));
    m_syncSection = static_cast<QGroupBox*>(section->parentWidget());
    m_syncSwitch = SettingsForm::addSwitch(section, QStringLiteral("Sync screenshots to the cloud"));

    m_syncDetails = new QWidget;
    auto* column = new QVBoxLayout(m_syncDetails);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* figures = new QHBoxLayout;
    m_storageUsed = SettingsForm::caption(QString());
    m_storageUsed->setObjectName(QStringLiteral("storageUsed"));
    m_screenshotCount = SettingsForm::caption(QString());
    m_screenshotCount->setObjectName(QStringLiteral("screenshotCount"));
    m_screenshotCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    figures->addWidget(m_storageUsed);
    figures->addStretch(1);
    figures->addWidget(m_screenshotCount);
    column->addLayout(figures);

    m_storageBar = new QProgressBar;
    m_storageBar->setObjectName(QStringLiteral("storageBar"));
    // The bar runs from 0 to 1000; showSync scales the used fraction by the same constant.
    m_storageBar->setRange(0, kStorageBarSteps);
    m_storageBar->setTextVisible(false);
    m_storageBar->setMaximumHeight(8);
    column->addWidget(m_storageBar);
    m_storageNote = SettingsForm::caption(QString());
    m_storageNote->setObjectName(QStringLiteral("storageNote"));
    column->addWidget(m_storageNote);

    m_syncingRow = new QWidget;
    m_syncingRow->setObjectName(QStringLiteral("syncingRow"));
    auto* syncing = new QHBoxLayout(m_syncingRow);
    syncing->setContentsMargins(0, 0, 0, 0);
    syncing->setSpacing(4);
    // A range of 0 to 0 turns the QProgressBar into an indeterminate busy indicator.
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(32, 6);
    syncing->addWidget(spinner);
    syncing->addWidget(SettingsForm::caption(QStringLiteral("Syncing…")));
    syncing->addStretch(1);
    column->addWidget(m_syncingRow);

    m_syncError = SettingsForm::caption(QString());
    m_syncError->setObjectName(QStringLiteral("syncError"));
    // Plain text keeps the sync service's error message from being read as rich text.
    m_syncError->setTextFormat(Qt::PlainText);
    setTextColour(m_syncError, EditorPalette::red());
    column->addWidget(m_syncError);

    m_lastSync = SettingsForm::caption(QString());
    m_lastSync->setObjectName(QStringLiteral("lastSync"));
    column->addWidget(m_lastSync);
    // Refreshes the "ago" texts every second. showAges starts and stops it, and hideEvent stops
    // it.
    m_lastSyncTicker = new QTimer(this);
    m_lastSyncTicker->setInterval(1000);
    connect(m_lastSyncTicker, &QTimer::timeout, this, &AccountSettingsForm::showAges);

    QLabel* note = SettingsForm::caption(QStringLiteral(
        "Cloud sync keeps your screenshots in sync across your devices. Manage or delete synced screenshots "
        "from the web dashboard."));
    // The note is set at 92% of the caption's point size.
    QFont smaller = note->font();
    smaller.setPointSizeF(smaller.pointSizeF() * 0.92);
    note->setFont(smaller);
    setTextColour(note, tertiaryText());
    column->addWidget(note);
    section->addRow(m_syncDetails);

    // Without a sync service the switch is left unconnected, and showSync hides the details.
    SyncService* sync = m_view.services().syncService;
    if (!sync) {
        return;
    }
    // A user's toggle goes to the service. showSync sets the switch under a signal blocker, so
    // updates coming from the service do not echo back here.
    connect(m_syncSwitch, &QAbstractButton::toggled, sync, [sync](bool on) { sync->setSyncEnabled(on); });
    connect(sync, &SyncService::isSyncEnabledChanged, this, [this] {
        showSync();
        // The figures come into view with the switch: they are fetched as on showing the pane.
        refreshStorageIfSyncing();
    });
    // Any change to the figures, status or last-sync date re-renders the sync rows.
    for (auto changed : {&SyncService::storageUsedChanged, &SyncService::storageLimitChanged,
                         &SyncService::screenshotCountChanged, &SyncService::storageUsageStateChanged,
                         &SyncService::syncStatusChanged, &SyncService::lastSyncDateChanged}) {
        connect(sync, changed, this, &AccountSettingsForm::showSync);
    }
}

void AccountSettingsForm::buildLocalBackupSection()
{
    auto* page = static_cast<QBoxLayout*>(layout());
    QFormLayout* section = SettingsForm::section(page, QStringLiteral("Local Backup"));
    m_backupSection = static_cast<QGroupBox*>(section->parentWidget());
    m_backupSwitch =
        SettingsForm::addSwitch(section, QStringLiteral("Back up screenshots to a second folder"));

    m_backupDetails = new QWidget;
    auto* column = new QVBoxLayout(m_backupDetails);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    auto* folder = new QLabel;
    folder->setPixmap(SymbolImage::pixmap(QStringLiteral("folder"), 14, EditorPalette::chromeSecondaryText(),
                                          devicePixelRatioF()));
    row->addWidget(folder);
    m_backupPath = new MiddleElidedLabel;
    m_backupPath->setObjectName(QStringLiteral("backupPath"));
    row->addWidget(m_backupPath, 1);
    QPushButton* choose = SettingsForm::button(QStringLiteral("Choose…"));
    connect(choose, &QPushButton::clicked, this, &AccountSettingsForm::chooseBackupFolder);
    row->addWidget(choose);
    column->addLayout(row);
    column->addWidget(SettingsForm::caption(QStringLiteral(
        "A copy of each screenshot will be saved to this folder in addition to the primary save location.")));
    section->addRow(m_backupDetails);

    // Without settings the backup switch stays unbound, and showBackup hides the details.
    AppSettings* settings = m_view.services().settings;
    if (!settings) {
        return;
    }
    // bindSwitch ties the switch to the stored setting. The connections after it re-render the
    // folder row when the setting or the path changes.
    SettingsForm::bindSwitch(m_backupSwitch, *settings, &AppSettings::backupEnabled,
                             &AppSettings::setBackupEnabled, &AppSettings::backupEnabledChanged);
    connect(settings, &AppSettings::backupEnabledChanged, this, &AccountSettingsForm::showBackup);
    connect(settings, &AppSettings::backupPathChanged, this, &AccountSettingsForm::showBackup);
}

void AccountSettingsForm::rebuildProviderButtons()
{
    // Deleted later: the press that started a sign-in may still be on its way out of it.
    if (m_providerButtons) {
        // Hidden right away, so the old and new buttons never show together before the deferred
        // delete.
        m_providerButtons->hide();
        m_providerButtons->deleteLater();
    }
    AccountSessionService* session = m_view.services().accountSessionService;
    // Busy means the pane is submitting or the session is partway through authenticating. The flag
    // is built into the buttons and also stored as their "busy" property, which showState compares
    // to decide whether to rebuild.
    const bool busy = m_isSubmitting || (session && session->isAuthenticating());
    // The cancel callback holds a guarded pointer, so a press after the session is gone does
    // nothing.
    QPointer<AccountSessionService> service(session);
    m_providerButtons = new VeldaneProviderButtons(
        VeldaneProviderButtonStyle::dark(QColor::fromRgbF(1.0f, 0.42f, 0.42f, 1.0f)), busy,
        [service] {
            if (service) {
                service->cancelPendingSignIn();
            }
        },
        [this](ProviderHint provider) { signInFromSettings(provider); });
    m_providerButtons->setProperty("busy", busy);
    // The buttons go into the row's vertical layout created in buildAccountSection.
    m_providerRow->layout()->addWidget(m_providerButtons);
    // A widget added to a shown row would appear only on a later turn.
    m_providerButtons->show();
}

// ---- State ----

void AccountSettingsForm::showState()
{
    const bool signedIn = isSignedIn();
    AccountSessionService* session = m_view.services().accountSessionService;
    // A missing email becomes an empty string, and the email row then stays hidden.
    const QString email = session ? session->accountEmail().value_or(QString()) : QString();
    m_email->setText(email);
    m_account->setRowVisible(m_email, signedIn && !email.isEmpty());
    m_account->setRowVisible(m_signOut, signedIn);
    // While a sign-in is being submitted, Sign out and Reset are disabled.
    m_signOut->setEnabled(!m_isSubmitting);
    m_reset->setEnabled(!m_isSubmitting);

    const bool busy = m_isSubmitting || (session && session->isAuthenticating());
    // The buttons are rebuilt only when the busy state has actually changed, not on every refresh.
    if (m_providerButtons->property("busy").toBool() != busy) {
        rebuildProviderButtons();
    }
    m_account->setRowVisible(m_providerRow, !signedIn);
    m_account->setRowVisible(m_signInCaption, !signedIn);
    m_status->setText(m_statusMessage.value_or(QString()));
    // The status row shows only for a present, non-empty message; nullopt and "" both hide it.
    m_account->setRowVisible(m_status, m_statusMessage.has_value() && !m_statusMessage->isEmpty());
    for (QWidget* link : m_accountLinks) {
        m_account->setRowVisible(link, signedIn);
    }
    // The hub, sync and backup sections appear only when signed in.
    m_hubSection->setVisible(signedIn);
    m_syncSection->setVisible(signedIn);
    m_backupSection->setVisible(signedIn);

    // The provider buttons coming into view end any browser sign-in still waiting, wherever it
    // was started.
    const bool providersInView = isVisible() && !signedIn;
    // This acts only on the change into view. hideEvent clears m_providerRowInView, so each new
    // showing of the buttons cancels again.
    if (providersInView && !m_providerRowInView && session) {
        session->cancelPendingSignIn();
    }
    m_providerRowInView = providersInView;
    // These run even when signed out, so the hidden sections are current once they appear.
    showSync();
    showBackup();
}

void AccountSettingsForm::showSync()
{
    const SyncService* sync = m_view.services().syncService;
    if (!sync) {
        m_syncDetails->setVisible(false);
        return;
    }
    {
        // The blocker keeps this programmatic update from firing toggled and calling
        // setSyncEnabled again.
        const QSignalBlocker blocker(m_syncSwitch);
        m_syncSwitch->setChecked(sync->isSyncEnabled());
    }
    m_syncDetails->setVisible(sync->isSyncEnabled());
    // Until the API has answered for this account there are no figures to show: the starting
    // values would read as an empty cloud.
    const bool known = sync->storageFiguresDate().has_value();
    if (known) {
        m_storageUsed->setText(sync->storageUsedFormatted());
    } else {
        // With no figures yet, the text tells a failed fetch apart from one still under way.
        m_storageUsed->setText(sync->storageUsageUnavailable() ? QStringLiteral("Storage usage unavailable")
                                                               : QStringLiteral("Checking storage…"));
    }
    // The count text is always set but shown only once figures are known.
    m_screenshotCount->setText(screenshotCountText(sync->screenshotCount()));
    m_screenshotCount->setVisible(known);
    // For example, 1.5 GB used of 2 GB gives 0.75, which lround turns into 750 of 1000.
    m_storageBar->setValue(
        int(std::lround(storageFraction(sync->storageUsed(), sync->storageLimit()) * kStorageBarSteps)));
    m_storageBar->setVisible(known);
    // The syncing row and the error row each show only for their own status kind; the message text
    // is set either way.
    const SyncStatus status = sync->syncStatus();
    m_syncingRow->setVisible(status.kind == SyncStatus::Kind::syncing);
    m_syncError->setText(status.message);
    m_syncError->setVisible(status.kind == SyncStatus::Kind::error);
    showAges();
}

void AccountSettingsForm::showAges()
{
    const SyncService* sync = m_view.services().syncService;
    // Current time in UTC; secsTo gives the span in seconds whatever the time zone.
    const QDateTime current = QDateTime::currentDateTimeUtc();
    const std::optional<QDateTime> last = sync ? sync->lastSyncDate() : std::nullopt;
    m_lastSync->setVisible(last.has_value());
    if (last) {
        m_lastSync->setText(QStringLiteral("Last synced ") + relativeDuration(last->secsTo(current)) +
                            QStringLiteral(" ago"));
    }
    // Figures that could not be brought up to date say how old they are.
    const std::optional<QDateTime> figures =
        sync && sync->storageUsageUnavailable() ? sync->storageFiguresDate() : std::nullopt;
    // The note shows only when usage is unavailable and older figures exist. When usage is
    // unavailable and there are no figures, the storage line already says so.
    m_storageNote->setVisible(figures.has_value());
    if (figures) {
        m_storageNote->setText(QStringLiteral("Storage usage unavailable — figures from ") +
                               relativeDuration(figures->secsTo(current)) + QStringLiteral(" ago"));
    }
    // The ticker stops once nothing has an age to show. It starts only while the pane is visible,
    // and isActive keeps the ticker's own timeout, which calls back here, from restarting it.
    if (!last && !figures) {
        m_lastSyncTicker->stop();
    } else if (isVisible() && !m_lastSyncTicker->isActive()) {
        m_lastSyncTicker->start();
    }
}

void AccountSettingsForm::showBackup()
{
    const AppSettings* settings = m_view.services().settings;
    if (!settings) {
        m_backupDetails->setVisible(false);
        return;
    }
    m_backupDetails->setVisible(settings->backupEnabled());
    const std::optional<QString> path = settings->backupPath();
    // An empty path counts as none chosen. The "placeholder" property and the dimmer colour then
    // mark the placeholder text.
    const bool chosen = path && !path->isEmpty();
    m_backupPath->setText(chosen ? *path : QStringLiteral("No folder selected"));
    m_backupPath->setProperty("placeholder", !chosen);
    setTextColour(m_backupPath, chosen ? EditorPalette::chromePrimaryText() : tertiaryText());
}

void AccountSettingsForm::refreshStorageIfSyncing()
{
    SyncService* sync = m_view.services().syncService;
    // Fetches only for a visible, signed-in pane with sync on. It is called on showing the pane,
    // on an account change and on the sync switch changing.
    if (!sync || !isVisible() || !isSignedIn() || !sync->isSyncEnabled()) {
        return;
    }
    // Never throws; the figures it leaves are what the row shows.
    sync->refreshStorageUsage();
}

void AccountSettingsForm::setSubmitting(bool value)
{
    // Both setters refresh the whole state right away.
    m_isSubmitting = value;
    showState();
}

void AccountSettingsForm::setStatusMessage(std::optional<QString> value)
{
    m_statusMessage = std::move(value);
    showState();
}

void AccountSettingsForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events, the ones the window system sends, skip the refresh; only shows the
    // application triggers itself refresh and fetch.
    if (event->spontaneous()) {
        return;
    }
    showState();
    refreshStorageIfSyncing();
}

void AccountSettingsForm::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        // Clearing the flag makes the next showing of the provider buttons cancel a pending
        // sign-in again. The ticker stays off while the pane is hidden.
        m_providerRowInView = false;
        m_lastSyncTicker->stop();
    }
}

// ---- Actions ----

void AccountSettingsForm::signInFromSettings(std::optional<ProviderHint> provider)
{
    AccountSessionService* session = m_view.services().accountSessionService;
    if (!session) {
        return;
    }
    // Set directly, so the single showState run inside setStatusMessage picks up both changes: the
    // buttons are disabled and the providers are rebuilt as busy.
    m_isSubmitting = true;
    setStatusMessage(QStringLiteral("Opening your browser…"));
    // Not tied to the pane: the sign-in finishes also when the window has closed.
    [](QPointer<AccountSessionService> service, QPointer<AccountSettingsForm> self,
       std::optional<ProviderHint> hint) -> QCoro::Task<> {
        // The coroutine runs synchronously up to its first suspension, so here the service still
        // points at the non-null session checked above.
        auto signingIn = service->beginSignIn(hint);
        const SignInResult result = co_await std::move(signingIn);
        // The pane may have been destroyed while the sign-in was awaited; the guarded pointer is
        // then null and nothing is touched.
        if (!self) {
            co_return;
        }
        // Cleared before setStatusMessage, whose showState then re-enables the buttons.
        self->m_isSubmitting = false;
        switch (result.kind) {
        case SignInResult::Kind::signedIn:
            self->setStatusMessage(QStringLiteral("Signed in."));
            break;
        case SignInResult::Kind::cancelled:
            // A cancelled sign-in leaves no message, which hides the status row.
            self->setStatusMessage(std::nullopt);
            break;
        case SignInResult::Kind::failed:
            self->setStatusMessage(result.message);
            break;
        }
    }(session, this, provider);
}

void AccountSettingsForm::signOut()
{
    // Signs out if there is a session, asks the desktop to present sign-in when it can, and clears
    // any status message.
    if (AccountSessionService* session = m_view.services().accountSessionService) {
        session->signOut();
    }
    if (m_view.desktop().presentSignIn) {
        m_view.desktop().presentSignIn();
    }
    setStatusMessage(std::nullopt);
}

void AccountSettingsForm::confirmReset()
{
    // A click while m_resetConfirmation is set opens no second box.
    if (m_resetConfirmation) {
        return;
    }
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Reset & clear local data"),
                        QStringLiteral("This signs you out and clears local data. You'll need to sign in "
                                       "again. Continue?"),
                        QMessageBox::NoButton, window());
    box->setObjectName(QStringLiteral("resetConfirmation"));
    box->setInformativeText(
        QStringLiteral("Your screenshots and recordings stay in their folders, and your preferences stay "
                       "as they are: save folder, image format, shortcuts and recording settings."));
    // The box deletes itself on close, and as a window-modal box opened with open() it does not
    // block; its answer arrives through finished.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    SettingsForm::matchHostAppearance(box);
    QPushButton* reset = box->addButton(QString(), QMessageBox::DestructiveRole);
    // "&" would mark a mnemonic.
    reset->setText(SettingsForm::withoutMnemonic(QStringLiteral("Reset & clear local data")));
    reset->setObjectName(QStringLiteral("confirmReset"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Cancel is both the default and the escape button, so Return or Esc never resets.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, reset] {
        // Only a click on the destructive button counts as confirmation; closing the box any other
        // way does not reset.
        const bool confirmed = box->clickedButton() == reset;
        AccountSessionService* session = m_view.services().accountSessionService;
        if (confirmed && session && m_view.desktop().resetLocalData) {
            m_view.desktop().resetLocalData(*session);
        }
    });
    m_resetConfirmation = box;
    box->open();
}

void AccountSettingsForm::chooseBackupFolder()
{
    AppSettings* settings = m_view.services().settings;
    // The chooser receives the window and the current path as its starting folder. A nullopt
    // result, such as after a cancel, leaves the path unchanged.
    const auto& choose = m_view.desktop().chooseBackupFolder;
    if (!settings || !choose) {
        return;
    }
    if (const std::optional<QString> folder = choose(window(), settings->backupPath().value_or(QString()))) {
        settings->setBackupPath(*folder);
    }
}
