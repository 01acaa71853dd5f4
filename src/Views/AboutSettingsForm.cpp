/*
 * An About settings page with Privacy, Help & Diagnostics, Updates, Early access, Links and
 * Version sections. The constructor builds the sections, then shows the report and update controls
 * from the live session and updater. Later signals from those services call the same refresh
 * methods again. Switches write through to the view's stored settings and to the matching service
 * when toggled. A manual diagnostic report runs as a coroutine; the m_isSending flag drives the
 * button's text and enabled state, and the result opens a success sheet or an error sheet whose
 * acceptance starts a new send.
 */
#include "Views/AboutSettingsForm.h"

#include "Platform/SymbolImage.h"
#include "Services/AccountSessionService.h"
#include "Services/Analytics.h"
#include "Services/DiagnosticLog.h"
#include "Services/UpdaterService.h"
#include "Utilities/AppError.h"
#include "Utilities/ServiceEndpoints.h"
#include "VeldaneAccount/ErrorTelemetryConsent.h"
#include "Views/DiagnosticErrorSheet.h"
#include "Views/DiagnosticSuccessSheet.h"
#include "Views/Markup/EditorPalette.h"
#include "Views/OptOutNoteSheet.h"
#include "Views/SettingsForm.h"
#include "Views/SettingsView.h"
#include "Views/ToggleSwitch.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>

namespace {

// A missing reader and a reader that returns nullopt both fall back: with no appVersion reader the
// page shows "1.0.0".
QString textOr(const std::function<std::optional<QString>()>& read, const QString& fallback)
{
    const std::optional<QString> value = read ? read() : std::nullopt;
    return value.value_or(fallback);
}

// A link: a flat button in the accent colour that opens its address.
QPushButton* linkButton(const QString& title)
{
    QPushButton* link = SettingsForm::button(title);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; text-align: left; padding: 2px 0; border: none; }")
            .arg(EditorPalette::blue().name()));
    return link;
}

} // namespace

AboutSettingsForm::AboutSettingsForm(SettingsView& view, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
    , m_verbose(DiagnosticLog::isVerboseActive())
{
    // buildUpdatesAndLinks and the trailing stretch both find the page through layout(), so the
    // privacy builder, which makes the page, must run first.
    buildPrivacyAndDiagnostics();
    buildUpdatesAndLinks();
    static_cast<QBoxLayout*>(layout())->addStretch(1);
    // These run after both builders because they set the visibility of widgets the builders
    // create.
    showReportControls();
    showUpdates();
}

AboutSettingsForm::~AboutSettingsForm() = default;

QString AboutSettingsForm::appVersion() const
{
    return textOr(m_view.desktop().appVersion, QStringLiteral("1.0.0"));
}

QString AboutSettingsForm::buildNumber() const
{
    return textOr(m_view.desktop().buildNumber, QStringLiteral("1"));
}

// Titles act as lookup keys and must match the link and "learn more" texts exactly. An unknown
// title gives an empty QUrl, which is handed to openUrl as it is.
QUrl AboutSettingsForm::linkAddress(const QString& title)
{
    const QUrl product = ServiceEndpoints::productWebsite();
    if (title == QLatin1String("Privacy Policy")) {
        return ServiceEndpoints::appendingPath(product, QStringLiteral("privacy"));
    }
    if (title == QLatin1String("Terms of Use")) {
        return ServiceEndpoints::appendingPath(product, QStringLiteral("terms"));
    }
    if (title == QLatin1String("Support")) {
        return ServiceEndpoints::appendingPath(product, QStringLiteral("support"));
    }
    if (title == QLatin1String("Report an Issue")) {
        // A mail link to the support mailbox, with the subject already percent-encoded in the
        // query.
        return QUrl(QStringLiteral("mailto:") + ServiceEndpoints::supportMailbox() +
                        QStringLiteral("?subject=Quillshot%20Linux%20Bug%20Report"),
                    QUrl::StrictMode);
    }
    if (title == QLatin1String("Web Dashboard")) {
        return product;
    }
    // This page comes from the company site, not the product site, and is anchored at the error
    // reports section.
    if (title == QLatin1String("Learn what's included in these reports")) {
        QUrl page =
            ServiceEndpoints::appendingPath(ServiceEndpoints::companyWebsite(), QStringLiteral("privacy"));
        page.setFragment(QStringLiteral("error-reports"));
        return page;
    }
    return {};
}

// ---- Layout ----

void AboutSettingsForm::buildPrivacyAndDiagnostics()
{
    QBoxLayout* page = SettingsForm::page(this);
    QFormLayout* privacy = SettingsForm::section(page, QStringLiteral("Privacy"));
    ToggleSwitch* analytics =
        SettingsForm::addSwitch(privacy, QStringLiteral("Share anonymous usage analytics"));
    // The switch shows sharing, which is the inverse of the stored opt-out, so on is stored as
    // opt-out false.
    analytics->setChecked(!m_view.analyticsOptOut.value());
    connect(analytics, &QAbstractButton::toggled, this, [this](bool on) {
        m_view.analyticsOptOut.set(!on);
        Analytics::setOptedOut(!on);
    });
    privacy->addRow(SettingsForm::caption(QStringLiteral(
        "Helps us prioritize fixes and features. Screenshot pixels, filenames, folder paths, and "
        "image text are never sent to analytics.")));

    QFormLayout* help = SettingsForm::section(page, QStringLiteral("Help & Diagnostics"));
    m_report = SettingsForm::button(QStringLiteral("Send Diagnostic Report"));
    m_report->setObjectName(QStringLiteral("sendDiagnosticReport"));
    m_report->setFlat(true);
    m_report->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; color: %1; border: none; padding: 4px 0; }"
                       "QPushButton:disabled { color: %2; }")
            .arg(EditorPalette::chromePrimaryText().name(), EditorPalette::chromeSecondaryText().name()));
    // The icon is set only when the symbol resolves to a pixmap.
    const QPixmap ant = SymbolImage::pixmap(QStringLiteral("ant.circle"), 16,
                                            EditorPalette::chromePrimaryText(), devicePixelRatioF());
    if (!ant.isNull()) {
        m_report->setIcon(QIcon(ant));
    }
    connect(m_report, &QPushButton::clicked, this, &AboutSettingsForm::sendDiagnosticReport);
    help->addRow(m_report);
    m_signInNote = SettingsForm::caption(QStringLiteral("Sign in to send a diagnostic report."));
    help->addRow(m_signInNote);
    // Without a session service the report button stays hidden, because showReportControls treats
    // a missing service as signed out.
    if (AccountSessionService* session = m_view.services().accountSessionService) {
        connect(session, &AccountSessionService::veldaneAccountIDChanged, this,
                &AboutSettingsForm::showReportControls);
    }

    ToggleSwitch* automatic = SettingsForm::addSwitch(
        help, QStringLiteral("Send anonymous diagnostic reports when something goes wrong"));
    automatic->setChecked(m_view.diagnosticsEnabled.value());
    connect(automatic, &QAbstractButton::toggled, this,
            [this](bool on) { m_view.diagnosticsEnabled.set(on); });

    m_errorReports =
        SettingsForm::addSwitch(help, QStringLiteral("Send anonymous error reports automatically"));
    // The switch starts from the consent store. Each change is written both there and to the
    // view's errorTelemetryEnabled setting.
    m_errorReports->setChecked(ErrorTelemetryConsent::isEnabled());
    connect(m_errorReports, &QAbstractButton::toggled, this, &AboutSettingsForm::setErrorTelemetry);

    help->addRow(
        SettingsForm::caption(QStringLiteral("When something goes wrong, a brief technical summary is sent "
                                             "automatically to help us fix it faster. It "
                                             "includes only error types, app version, and OS version — never "
                                             "the contents of your screenshots, your "
                                             "account details, or any personal information.")));
    const QString learnMore = QStringLiteral("Learn what's included in these reports");
    QPushButton* learn = linkButton(learnMore);
    QFont small = learn->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    learn->setFont(small);
    // The title is captured by value, so the label and the lookup key stay the same string.
    connect(learn, &QPushButton::clicked, this, [this, learnMore] {
        if (m_view.desktop().openUrl) {
            m_view.desktop().openUrl(linkAddress(learnMore));
        }
    });
    help->addRow(learn);

    ToggleSwitch* verbose = SettingsForm::addSwitch(help, QStringLiteral("Verbose diagnostics"));
    verbose->setChecked(m_verbose);
    connect(verbose, &QAbstractButton::toggled, this, [this](bool on) {
        m_verbose = on;
        DiagnosticLog::setVerbose(on);
    });
    help->addRow(SettingsForm::caption(QStringLiteral(
        "Includes app version and OS version, plus recent app logs when available. Never includes the "
        "contents of "
        "your screenshots. Verbose diagnostics captures additional detail for 24 hours, then reverts "
        "automatically.")));
}

void AboutSettingsForm::buildUpdatesAndLinks()
{
    auto* page = static_cast<QBoxLayout*>(layout());
    // With neither reader this shows "1.0.0 (1)".
    const QString versionAndBuild = appVersion() + QStringLiteral(" (") + buildNumber() + QLatin1Char(')');

    QFormLayout* updates = SettingsForm::section(page, QStringLiteral("Updates"));
    auto* versionRow = new QLabel(versionAndBuild);
    versionRow->setObjectName(QStringLiteral("updatesVersion"));
    updates->addRow(QStringLiteral("Version"), versionRow);
    m_checkForUpdates = SettingsForm::button(QStringLiteral("Check for Updates…"));
    updates->addRow(m_checkForUpdates);
    m_updateStatus = SettingsForm::caption(QString());
    m_updateStatus->setObjectName(QStringLiteral("updateStatus"));
    updates->addRow(m_updateStatus);
    m_updatesUnavailable =
        SettingsForm::caption(QStringLiteral("Automatic updates are disabled in this build."));
    updates->addRow(m_updatesUnavailable);

    QFormLayout* early = SettingsForm::section(page, QStringLiteral("Early access"));
    m_beta = SettingsForm::addSwitch(early, QStringLiteral("Install beta updates"));
    m_beta->setChecked(m_view.betaUpdatesEnabled.value());
    connect(m_beta, &QAbstractButton::toggled, this, &AboutSettingsForm::setBetaUpdates);
    early->addRow(SettingsForm::caption(QStringLiteral(
        "New features and changes land here first, and things may break occasionally. But if that's your "
        "jam, hop "
        "in. Turning this off keeps any beta you already have until a stable release catches up.")));

    // Without an updater the check button stays unconnected, and showUpdates keeps it disabled.
    if (UpdaterService* updater = m_view.services().updaterService) {
        connect(m_checkForUpdates, &QPushButton::clicked, updater, &UpdaterService::checkForUpdates);
        connect(updater, &UpdaterService::canCheckForUpdatesChanged, this, &AboutSettingsForm::showUpdates);
        connect(updater, &UpdaterService::statusMessageChanged, this, &AboutSettingsForm::showUpdates);
    }

    QFormLayout* links = SettingsForm::section(page, QStringLiteral("Links"));
    // The lambdas keep the literal pointers, which live for the whole program. Each title must
    // also be a key in linkAddress.
    for (const char* title :
         {"Privacy Policy", "Terms of Use", "Support", "Report an Issue", "Web Dashboard"}) {
        QPushButton* link = linkButton(QLatin1String(title));
        connect(link, &QPushButton::clicked, this, [this, title] {
            if (m_view.desktop().openUrl) {
                m_view.desktop().openUrl(linkAddress(QLatin1String(title)));
            }
        });
        links->addRow(link);
    }

    QFormLayout* version = SettingsForm::section(page, QStringLiteral("Version"));
    auto* versionValue = new QLabel(appVersion());
    versionValue->setObjectName(QStringLiteral("version"));
    version->addRow(QStringLiteral("Version"), versionValue);
    auto* buildValue = new QLabel(buildNumber());
    buildValue->setObjectName(QStringLiteral("build"));
    version->addRow(QStringLiteral("Build"), buildValue);
}

// ---- Bindings ----

void AboutSettingsForm::setErrorTelemetry(bool on)
{
    // Turning reports on never asks anything and writes both stores.
    if (on) {
        ErrorTelemetryConsent::setEnabled(true);
        m_view.errorTelemetryEnabled.set(true);
        return;
    }
    // When the note is due, the switch snaps back on and nothing is stored until the note is
    // answered.
    if (ErrorTelemetryConsent::shouldShowOptOutNote()) {
        // Reports stay on until the note is answered.
        {
            // Without the blocker, setChecked(true) would emit toggled and re-enter this method as
            // a turn-on.
            const QSignalBlocker blocker(m_errorReports);
            m_errorReports->setChecked(true);
        }
        // An open note is reused, so repeated toggles show only one.
        if (m_optOutNote) {
            return;
        }
        auto* note = new OptOutNoteSheet(window());
        note->setAttribute(Qt::WA_DeleteOnClose);
        connect(note, &QDialog::finished, this, [this, note] {
            // A note dismissed without an answer changes nothing and is not marked as shown, so
            // the next switch-off asks again.
            if (note->answer() != OptOutNoteSheet::Answer::none) {
                answerOptOutNote(note->answer() == OptOutNoteSheet::Answer::turnOff);
            }
        });
        m_optOutNote = note;
        note->open();
        return;
    }
    ErrorTelemetryConsent::setEnabled(false);
    m_view.errorTelemetryEnabled.set(false);
}

// Either answer marks the note as shown, so later switch-offs go straight through; keeping reports
// on leaves the consent as it was.
void AboutSettingsForm::answerOptOutNote(bool turnOff)
{
    if (turnOff) {
        ErrorTelemetryConsent::setEnabled(false);
    }
    ErrorTelemetryConsent::markOptOutNoteShown();
    if (turnOff) {
        m_view.errorTelemetryEnabled.set(false);
    }
    m_view.errorTelemetryOptOutShown.set(true);
    // The switch is set again from the consent store without re-entering setErrorTelemetry.
    const QSignalBlocker blocker(m_errorReports);
    m_errorReports->setChecked(ErrorTelemetryConsent::isEnabled());
}

void AboutSettingsForm::setBetaUpdates(bool on)
{
    m_view.betaUpdatesEnabled.set(on);
    Analytics::track(QStringLiteral("beta_updates_setting_changed"), {{QStringLiteral("enabled"), on}});
    UpdaterService* updater = m_view.services().updaterService;
    // Turning beta on checks for updates immediately when the updater allows it; turning it off
    // starts no check.
    if (on && updater && updater->canCheckForUpdates()) {
        updater->checkForUpdates();
    }
}

void AboutSettingsForm::showUpdates()
{
    const UpdaterService* updater = m_view.services().updaterService;
    // Without an updater the check button and the beta switch are disabled and the "unavailable"
    // note shows.
    const bool canCheck = updater && updater->canCheckForUpdates();
    const QString status = updater ? updater->statusMessageText() : QString();
    m_checkForUpdates->setEnabled(canCheck);
    m_beta->setEnabled(canCheck);
    m_updateStatus->setText(status);
    // The status line shows only while the updater has a status message, even though its text is
    // set each time.
    m_updateStatus->setVisible(updater && updater->statusMessage().has_value());
    m_updatesUnavailable->setVisible(!canCheck);
}

// ---- The manual report ----

void AboutSettingsForm::showReportControls()
{
    // The keyring is never read on the main thread: the session holder's signed-in state stands
    // for the stored session here; the uploader reads the session itself and says when it is gone.
    const AccountSessionService* session = m_view.services().accountSessionService;
    // A missing session service counts as signed out.
    const bool signedIn = session && session->isAuthenticated();
    m_report->setVisible(signedIn);
    m_signInNote->setVisible(!signedIn);
    // While a send runs, the button reads "Sending…" and is disabled, so a second press cannot
    // start a parallel report.
    m_report->setText(m_isSending ? QStringLiteral("Sending…") : QStringLiteral("Send Diagnostic Report"));
    m_report->setEnabled(!m_isSending);
}

void AboutSettingsForm::sendDiagnosticReport()
{
    // The flag is set before showReportControls so the button changes at once.
    m_isSending = true;
    // A new report starts with neither sheet up.
    if (m_successSheet) {
        m_successSheet->close();
    }
    if (m_errorSheet) {
        m_errorSheet->close();
    }
    showReportControls();
    // The lambda captures nothing and takes everything as parameters, so the coroutine frame holds
    // its own copies that outlive this call; the QPointer turns null if the form is destroyed
    // mid-send.
    [](QPointer<AboutSettingsForm> self, std::function<QCoro::Task<QString>()> send) -> QCoro::Task<> {
        std::optional<QString> code;
        QString message;
        try {
            // A build without a sender ends in the error sheet with this message, not in silence.
            if (!send) {
                throw std::runtime_error("no diagnostic reports in this build");
            }
            auto sending = send();
            code = co_await std::move(sending);
        } catch (const AppError& error) {
            message = error.description();
        } catch (const std::exception& error) {
            message = QString::fromUtf8(error.what());
        }
        // If the form is gone, the result is dropped without touching it.
        if (!self) {
            co_return;
        }
        self->m_isSending = false;
        self->showReportControls();
        // Success is decided only by a returned code, which the success sheet then shows.
        if (code) {
            self->showSuccess(*code);
        } else {
            self->showError(message);
        }
    }(this, m_view.desktop().sendDiagnosticReport);
}

void AboutSettingsForm::showSuccess(const QString& code)
{
    auto* sheet = new DiagnosticSuccessSheet(code, m_view.desktop().sleep, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_successSheet = sheet;
    sheet->open();
}

void AboutSettingsForm::showError(const QString& message)
{
    auto* sheet = new DiagnosticErrorSheet(message, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Queued, so the retry, which closes m_errorSheet, runs after the sheet has finished handling
    // its own accept.
    connect(sheet, &QDialog::accepted, this, &AboutSettingsForm::sendDiagnosticReport, Qt::QueuedConnection);
    m_errorSheet = sheet;
    sheet->open();
}
