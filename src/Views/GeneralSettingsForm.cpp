/*
 * Builds the General settings pane as one page of form sections and keeps its controls in step
 * with AppSettings and the PermissionService. The constructor builds the screenshot sections
 * first, because they create the page layout that the system section later reads back through
 * layout(). It then calls showSettings and showPermission to fill in the current values. The
 * format segments, the quality slider and the after-capture switches write straight into
 * AppSettings. The change signals from AppSettings come back through showSettings, and changes to
 * permissions redraw the access row through showPermission.
 */
#include "Views/GeneralSettingsForm.h"

#include "App/AppNotifications.h"
#include "Models/AppSettings.h"
#include "Services/Analytics.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileService.h"
#include "Services/PermissionService.h"
#include "Utilities/UserDefaults.h"
#include "Views/MiddleElidedLabel.h"
#include "Views/SettingsForm.h"
#include "Views/SettingsView.h"
#include "Views/ToggleSwitch.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <cmath>

GeneralSettingsForm::GeneralSettingsForm(SettingsView& view, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
{
    // This must run before buildSystemSection. SettingsForm::page(this) creates the QBoxLayout
    // that buildSystemSection fetches with layout() and static_casts.
    buildScreenshotSections();
    buildSystemSection();
    // These run last because they touch widgets that both builders create, such as m_quality,
    // m_format and m_permissionSymbol.
    showSettings();
    showPermission();
}

// Truncates rather than rounds: a stored 0.899 gives 89.9, which is cut to 89 and shown as "89%".
QString GeneralSettingsForm::qualityText(double quality)
{
    return QString::number(qint64(std::trunc(quality * 100))) + QLatin1Char('%');
}

// Rounds to the nearest tenth and then clamps to the slider range. For example, 0.84 → 8.4 → step
// 8, 0.02 → 0 → step 1, and 1.3 → 13 → step 10.
int GeneralSettingsForm::qualityStep(double quality)
{
    return std::clamp(int(std::lround(quality * 10)), 1, 10);
}

// The inverse of qualityStep for steps in range, so step 7 stores 0.7. Steps out of range are
// clamped first, so 0 stores 0.1 and 12 stores 1.0.
double GeneralSettingsForm::qualityForStep(int step)
{
    return std::clamp(step, 1, 10) / 10.0;
}

void GeneralSettingsForm::buildScreenshotSections()
{
    // The lambdas below capture this reference. Passing &settings as the connection context drops
    // those connections if the settings object is destroyed first.
    AppSettings& settings = *m_view.services().settings;
    QBoxLayout* page = SettingsForm::page(this);

    // An untitled section that holds only the explanatory caption.
    SettingsForm::section(page, QString())
        ->addRow(SettingsForm::caption(QStringLiteral(
            "Settings here only affect screenshots. For video recording settings, see Recording →")));

    auto* saveRow = new QHBoxLayout;
    m_savePath = new MiddleElidedLabel;
    m_savePath->setObjectName(QStringLiteral("savePath"));
    QPushButton* choose = SettingsForm::button(QStringLiteral("Choose…"));
    connect(choose, &QPushButton::clicked, this, &GeneralSettingsForm::chooseSaveFolder);
    // Stretch factor 1 gives the path label all the spare width, so the Choose button keeps its
    // natural size.
    saveRow->addWidget(m_savePath, 1);
    saveRow->addWidget(choose);
    SettingsForm::section(page, QStringLiteral("Save Location"))->addRow(saveRow);

    QFormLayout* format = SettingsForm::section(page, QStringLiteral("Image Format"));
    // Each button id is the ImageFormat value cast to int. showSettings looks buttons up by that
    // int and the idClicked handler casts it back, so the ids and the enum values must match one
    // to one.
    m_format = new QButtonGroup(this);
    auto* segments = new QHBoxLayout;
    // Zero spacing places the format buttons edge to edge as one strip; the stretch added after
    // them keeps the strip left-aligned.
    segments->setSpacing(0);
    for (ImageFormat each : allImageFormats) {
        segments->addWidget(SettingsForm::segment(m_format, displayName(each), int(each)));
    }
    segments->addStretch(1);
    format->addRow(QStringLiteral("Format"), segments);
    // The click only writes the setting. The checked button is set again by showSettings once
    // imageFormatChanged comes back.
    connect(m_format, &QButtonGroup::idClicked, &settings,
            [&settings](int id) { settings.setImageFormat(ImageFormat(id)); });

    // The quality controls sit in their own widget rather than a bare layout, so showSettings can
    // hide the label, slider and percentage with a single setVisible.
    m_qualityRow = new QWidget;
    auto* qualityLayout = new QHBoxLayout(m_qualityRow);
    qualityLayout->setContentsMargins(0, 0, 0, 0);
    m_quality = new QSlider(Qt::Horizontal);
    m_quality->setObjectName(QStringLiteral("quality"));
    // Ten steps map to 10% through 100% through qualityForStep. A page step of 1 makes a click on
    // the groove move only one step.
    m_quality->setRange(1, 10);
    m_quality->setPageStep(1);
    m_qualityLabel = new QLabel;
    m_qualityLabel->setObjectName(QStringLiteral("qualityLabel"));
    // A fixed width and a fixed-pitch font keep the slider's length unchanged as the text moves
    // between "10%" and "100%".
    m_qualityLabel->setFixedWidth(40);
    m_qualityLabel->setAlignment(Qt::AlignCenter);
    m_qualityLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    qualityLayout->addWidget(new QLabel(QStringLiteral("Quality")));
    qualityLayout->addWidget(m_quality, 1);
    qualityLayout->addWidget(m_qualityLabel);
    format->addRow(m_qualityRow);
    // This writes the setting on every value change during a drag. The percentage label is not
    // touched here; it changes only when jpegQualityChanged reaches showSettings.
    connect(m_quality, &QSlider::valueChanged, &settings,
            [&settings](int step) { settings.setJpegQuality(qualityForStep(step)); });

    QFormLayout* after = SettingsForm::section(page, QStringLiteral("After Capture"));
    // Each after-capture switch is handed the getter, setter and change signal of one AppSettings
    // property. These switches are kept out of the showSettings list further down.
    SettingsForm::bindSwitch(SettingsForm::addSwitch(after, QStringLiteral("Open markup editor")), settings,
                             &AppSettings::openEditorAfterCapture, &AppSettings::setOpenEditorAfterCapture,
                             &AppSettings::openEditorAfterCaptureChanged);
    SettingsForm::bindSwitch(SettingsForm::addSwitch(after, QStringLiteral("Copy to clipboard")), settings,
                             &AppSettings::copyToClipboard, &AppSettings::setCopyToClipboard,
                             &AppSettings::copyToClipboardChanged);
    SettingsForm::bindSwitch(SettingsForm::addSwitch(after, QStringLiteral("Show preview thumbnail")),
                             settings, &AppSettings::showPreviewThumbnail,
                             &AppSettings::setShowPreviewThumbnail,
                             &AppSettings::showPreviewThumbnailChanged);
    SettingsForm::bindSwitch(SettingsForm::addSwitch(after, QStringLiteral("Play sound")), settings,
                             &AppSettings::playSound, &AppSettings::setPlaySound,
                             &AppSettings::playSoundChanged);
    SettingsForm::bindSwitch(SettingsForm::addSwitch(after, QStringLiteral("Prompt for file name")), settings,
                             &AppSettings::promptForFileName, &AppSettings::setPromptForFileName,
                             &AppSettings::promptForFileNameChanged);

    // Only the save path, the format and the quality are redrawn by showSettings. Any one of the
    // three changing refreshes all three displays.
    for (auto changed : {&AppSettings::savePathChanged, &AppSettings::imageFormatChanged,
                         &AppSettings::jpegQualityChanged}) {
        connect(&settings, changed, this, &GeneralSettingsForm::showSettings);
    }
}

void GeneralSettingsForm::buildSystemSection()
{
    // This relies on buildScreenshotSections having already run. Before that, layout() has no page
    // layout to cast.
    auto* page = static_cast<QBoxLayout*>(layout());
    QFormLayout* system = SettingsForm::section(page, QStringLiteral("System"));

    m_launchAtLogin = SettingsForm::addSwitch(system, QStringLiteral("Launch at login"));
    // The initial state is set before toggled is connected, so loading the current value does not
    // call setLaunchAtLogin.
    m_launchAtLogin->setChecked(m_view.launchAtLogin());
    connect(m_launchAtLogin, &QAbstractButton::toggled, &m_view, &SettingsView::setLaunchAtLogin);
    // This mirrors changes made elsewhere. setChecked emits toggled only when the state actually
    // flips, so echoing a value the switch already shows does not call back into the view.
    connect(&m_view, &SettingsView::launchAtLoginChanged, m_launchAtLogin,
            [this] { m_launchAtLogin->setChecked(m_view.launchAtLogin()); });

    // The row holds the status symbol, the title, a stretch, and then the Relaunch and Grant
    // Access buttons; showPermission decides which of the two buttons shows.
    auto* permissionRow = new QHBoxLayout;
    m_permissionSymbol = new QLabel;
    m_permissionSymbol->setObjectName(QStringLiteral("permissionSymbol"));
    m_relaunchApp = SettingsForm::button(QStringLiteral("Relaunch…"));
    m_grantAccess = SettingsForm::button(QStringLiteral("Grant Access…"));
    permissionRow->addWidget(m_permissionSymbol);
    permissionRow->addWidget(new QLabel(QStringLiteral("Screen Capture & Recording Access")));
    permissionRow->addStretch(1);
    permissionRow->addWidget(m_relaunchApp);
    permissionRow->addWidget(m_grantAccess);
    // A column stacks the access row over its caption with 4px between them.
    auto* permissionColumn = new QVBoxLayout;
    permissionColumn->setSpacing(4);
    permissionColumn->addLayout(permissionRow);
    permissionColumn->addWidget(
        SettingsForm::caption(QStringLiteral("Required for both screenshots and screen recording.")));
    system->addRow(permissionColumn);

    PermissionService& permissions = *m_view.services().permissionService;
    connect(m_relaunchApp, &QAbstractButton::clicked, &permissions, &PermissionService::relaunchApp);
    connect(m_grantAccess, &QAbstractButton::clicked, &permissions, [&permissions] {
        // The row is not redrawn here. It changes only when the service emits one of the two
        // signals connected below.
        permissions.requestPermission(false);
        // X11 has no privacy page: this explains what stands in the way instead.
        permissions.openScreenCaptureSettings();
    });
    // Both flags feed into showPermission, so a change to either redraws the symbol and the
    // buttons.
    connect(&permissions, &PermissionService::hasScreenCapturePermissionChanged, this,
            &GeneralSettingsForm::showPermission);
    connect(&permissions, &PermissionService::needsRelaunchChanged, this,
            &GeneralSettingsForm::showPermission);

    QPushButton* openRecording = SettingsForm::button(QStringLiteral("Open Recording Settings →"));
    // The lambda captures nothing. The request goes out through the shared AppNotifications
    // object, which is the object that selects the Recording pane.
    connect(openRecording, &QPushButton::clicked, this,
            [] { Q_EMIT AppNotifications::shared().quillshotSelectSettingsPane(SettingsPane::recording); });
    system->addRow(
        SettingsForm::trailingRow(QStringLiteral("Looking for video recording settings?"), openRecording));

    QPushButton* relaunchOnboarding = SettingsForm::button(QStringLiteral("Relaunch"));
    connect(relaunchOnboarding, &QPushButton::clicked, this, [] {
        // The flag is cleared before the notification is emitted, so anything that reads
        // hasCompletedOnboardingV3 in response sees onboarding as not completed.
        UserDefaults::standard().setValue(QStringLiteral("hasCompletedOnboardingV3"), false);
        Analytics::track(QStringLiteral("onboarding_relaunched"),
                         {{QStringLiteral("source"), QStringLiteral("settings")}});
        Q_EMIT AppNotifications::shared().quillshotRelaunchOnboarding();
    });
    system->addRow(SettingsForm::trailingRow(QStringLiteral("Onboarding"), relaunchOnboarding));
    // A stretch after the last section keeps all sections packed at the top of the page.
    page->addStretch(1);
}

// Runs once after building and then on each of the three change signals. It rewrites all three
// displays regardless of which one changed.
void GeneralSettingsForm::showSettings()
{
    const AppSettings& settings = *m_view.services().settings;
    m_savePath->setText(settings.savePath());
    // If a format has no segment, button() returns null and the previous selection stays checked.
    if (QAbstractButton* selected = m_format->button(int(settings.imageFormat()))) {
        selected->setChecked(true);
    }
    // PNG hides the quality but keeps it for the next switch back to JPEG.
    m_qualityRow->setVisible(settings.imageFormat() == ImageFormat::jpeg);
    // Without the blocker, moving the slider to the stored step would write qualityForStep back
    // into the setting. A stored 0.83 would become step 8 and be overwritten as 0.8, while the
    // label keeps showing "83%".
    const QSignalBlocker blocker(m_quality);
    m_quality->setValue(qualityStep(settings.jpegQuality()));
    m_qualityLabel->setText(qualityText(settings.jpegQuality()));
}

// The state is chosen in this order: no access gives "denied", access with a pending relaunch
// gives "relaunch", and anything else gives "granted". needsRelaunch is ignored while access is
// missing.
void GeneralSettingsForm::showPermission()
{
    const PermissionService& permissions = *m_view.services().permissionService;
    const bool access = permissions.hasScreenCapturePermission();
    const bool relaunch = access && permissions.needsRelaunch();
    struct Look {
        const char* state;
        QString symbol;
        QString colour;
    };
    const Look look = !access    ? Look{"denied", QStringLiteral("✖"), QStringLiteral("#ff5f57")}
                      : relaunch ? Look{"relaunch", QStringLiteral("⟳"), QStringLiteral("#ff9f0a")}
                                 : Look{"granted", QStringLiteral("✔"), QStringLiteral("#32c759")};
    m_permissionSymbol->setProperty("state", QLatin1String(look.state));
    m_permissionSymbol->setText(look.symbol);
    // The inline style sheet is replaced on every call, so the colour always follows the state
    // that was just chosen.
    m_permissionSymbol->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(look.colour));
    // relaunch needs access and Grant Access needs its absence, so at most one button is ever
    // visible. The granted state shows neither.
    m_relaunchApp->setVisible(relaunch);
    m_grantAccess->setVisible(!access);
}

void GeneralSettingsForm::chooseSaveFolder()
{
    AppSettings& settings = *m_view.services().settings;
    const auto& choose = m_view.desktop().chooseFolder;
    // When the desktop supplies no folder chooser, the method does nothing.
    if (!choose) {
        return;
    }
    // The folder is not created here: saving makes it when it is missing. One that exists but
    // takes no files would make every capture fail, so it is refused and the old one stays.
    const std::optional<QString> folder = choose(window(), settings.savePath());
    if (!folder) {
        return;
    }
    // folderProblem returns a reason only when the folder cannot take files. An empty optional
    // lets the folder through.
    if (const std::optional<QString> problem = FileService::folderProblem(*folder)) {
        DiagnosticLog::warn(QStringLiteral("[Settings] save folder refused: ") + *problem);
        // The alert is optional. Without it, the refusal is still logged and the old folder is
        // kept.
        if (const auto& alert = m_view.desktop().alert) {
            alert(window(), QStringLiteral("Can't save in this folder"),
                  QStringLiteral("Quillshot can't create files in \u201c%1\u201d: %2. Choose another folder.")
                      .arg(*folder, *problem));
        }
        return;
    }
    // The label is not updated here. savePathChanged reaches showSettings, which shows the new
    // path.
    settings.setSavePath(*folder);
}
