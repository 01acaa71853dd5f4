/*
 * Builds the Recording settings page from SettingsForm helpers and ties each control to
 * AppSettings. Controls write their setting as soon as they change. The settings' change signals
 * for save path, frame rate, maximum length and microphone device call showSettings, which copies
 * the stored values back into the controls; the switches are kept in step by bindSwitch. The
 * microphone picker is filled asynchronously: each showEvent starts refreshMicrophones, which
 * lists devices on a worker thread and, if that listing is still the newest, rebuilds the picker
 * and reselects the stored device. The constructor first shows an empty listing, so until one
 * arrives the picker holds only "System default".
 */
#include "Views/RecordingSettingsForm.h"

#include "Models/AppSettings.h"
#include "Views/MiddleElidedLabel.h"
#include "Views/SettingsForm.h"
#include "Views/SettingsView.h"
#include "Views/ToggleSwitch.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

RecordingSettingsForm::RecordingSettingsForm(SettingsView& view, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
{
    AppSettings& settings = *m_view.services().settings;
    QBoxLayout* page = SettingsForm::page(this);

    SettingsForm::section(page, QString())
        ->addRow(SettingsForm::caption(QStringLiteral(
            "Settings here only affect video recordings. For screenshot settings, see General →")));

    auto* saveRow = new QHBoxLayout;
    m_savePath = new MiddleElidedLabel;
    m_savePath->setObjectName(QStringLiteral("recordingSavePath"));
    QPushButton* choose = SettingsForm::button(QStringLiteral("Choose…"));
    QPushButton* reveal = SettingsForm::button(QStringLiteral("Reveal"));
    connect(choose, &QPushButton::clicked, this, &RecordingSettingsForm::chooseRecordingFolder);
    // Reveal does nothing when the desktop offers no way to open a URL.
    connect(reveal, &QPushButton::clicked, this, [this] {
        if (m_view.desktop().openUrl) {
            m_view.desktop().openUrl(m_view.services().settings->recordingSavePathURL());
        }
    });
    saveRow->addWidget(m_savePath, 1);
    saveRow->addWidget(choose);
    saveRow->addWidget(reveal);
    SettingsForm::section(page, QStringLiteral("Save Location"))->addRow(saveRow);

    QFormLayout* video = SettingsForm::section(page, QStringLiteral("Video"));
    m_frameRate = new QButtonGroup(this);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    segments->addWidget(SettingsForm::segment(m_frameRate, QStringLiteral("30 fps"), 30));
    segments->addWidget(SettingsForm::segment(m_frameRate, QStringLiteral("60 fps"), 60));
    segments->addStretch(1);
    video->addRow(QStringLiteral("Frame rate"), segments);
    // The clicked button's id is stored as frames per second; showSettings looks the buttons up by
    // the same values, 30 and 60.
    connect(m_frameRate, &QButtonGroup::idClicked, &settings,
            [&settings](int fps) { settings.setRecordingFrameRate(fps); });
    SettingsForm::bindSwitch(SettingsForm::addSwitch(video, QStringLiteral("Show cursor")), settings,
                             &AppSettings::recordingShowsCursor, &AppSettings::setRecordingShowsCursor,
                             &AppSettings::recordingShowsCursorChanged);
    video->addRow(SettingsForm::caption(QStringLiteral(
        "Recordings save as MP4 with H.264 video. Quality scales with resolution — roughly 30 MB per "
        "minute at 1080p / 30 fps.")));

    QFormLayout* audio = SettingsForm::section(page, QStringLiteral("Audio"));
    SettingsForm::bindSwitch(
        SettingsForm::addSwitch(audio, QStringLiteral("Include system audio by default")), settings,
        &AppSettings::recordingSystemAudio, &AppSettings::setRecordingSystemAudio,
        &AppSettings::recordingSystemAudioChanged);
    SettingsForm::bindSwitch(SettingsForm::addSwitch(audio, QStringLiteral("Include microphone by default")),
                             settings, &AppSettings::recordingMic, &AppSettings::setRecordingMic,
                             &AppSettings::recordingMicChanged);
    m_microphone = new QComboBox;
    m_microphone->setObjectName(QStringLiteral("Microphone input"));
    m_microphone->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_microphone->setMinimumContentsLength(16);
    audio->addRow(QStringLiteral("Microphone input"), m_microphone);
    // activated fires only on a user's choice. Index 0, "System default", carries no data, so
    // choosing it clears the stored device.
    connect(m_microphone, &QComboBox::activated, &settings, [this, &settings](int index) {
        const QVariant id = m_microphone->itemData(index);
        settings.setRecordingMicDeviceUniqueID(id.isValid() ? std::optional<QString>(id.toString())
                                                            : std::nullopt);
    });

    QFormLayout* limits = SettingsForm::section(page, QStringLiteral("Limits"));
    auto* durationRow = new QHBoxLayout;
    m_maxDuration = new QSlider(Qt::Horizontal);
    m_maxDuration->setObjectName(QStringLiteral("Max duration"));
    // Positions count steps of 30 s, so a drag can only land on a step.
    m_maxDuration->setRange(minimumDuration / durationStep, maximumDuration / durationStep);
    // A page step of 10 positions is 5 minutes.
    m_maxDuration->setPageStep(10);
    m_maxDurationLabel = new QLabel;
    m_maxDurationLabel->setObjectName(QStringLiteral("maxDurationLabel"));
    m_maxDurationLabel->setFixedWidth(64);
    m_maxDurationLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_maxDurationLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    durationRow->addWidget(new QLabel(QStringLiteral("Max duration")));
    durationRow->addWidget(m_maxDuration, 1);
    durationRow->addWidget(m_maxDurationLabel);
    limits->addRow(durationRow);
    limits->addRow(SettingsForm::caption(
        QStringLiteral("Recordings auto-stop at this length. Drag from 30 seconds up to 60 minutes.")));
    // A position counts steps of 30 s: position 3 stores 90 s.
    connect(m_maxDuration, &QSlider::valueChanged, &settings, [&settings](int position) {
        settings.setRecordingMaxDurationSeconds(maxDurationForSliderValue(double(position) * durationStep));
    });
    page->addStretch(1);

    // These four are not bound by bindSwitch, so showSettings keeps them in step.
    for (auto changed : {&AppSettings::recordingSavePathChanged, &AppSettings::recordingFrameRateChanged,
                         &AppSettings::recordingMaxDurationSecondsChanged,
                         &AppSettings::recordingMicDeviceUniqueIDChanged}) {
        connect(&settings, changed, this, &RecordingSettingsForm::showSettings);
    }
    // Fills the picker with "System default" alone until the first listing arrives.
    showMicrophones({});
    showSettings();
}

RecordingSettingsForm::~RecordingSettingsForm() = default;

QString RecordingSettingsForm::formatDuration(int seconds)
{
    // 45 gives "45 s", 600 gives "10 min", 90 gives "1 min 30 s".
    if (seconds < 60) {
        return QString::number(seconds) + QStringLiteral(" s");
    }
    if (seconds % 60 == 0) {
        return QString::number(seconds / 60) + QStringLiteral(" min");
    }
    return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
}

int RecordingSettingsForm::maxDurationForSliderValue(double value)
{
    // Positive infinity gives the maximum; negative infinity and NaN (where value > 0 is false)
    // give the minimum.
    if (!std::isfinite(value)) {
        return value > 0 ? maximumDuration : minimumDuration;
    }
    // Fractions are dropped before clamping: 3599.9 gives 3599, 10 gives 30.
    const double clamped = std::clamp(std::trunc(value), double(minimumDuration), double(maximumDuration));
    return int(clamped);
}

void RecordingSettingsForm::showSettings()
{
    const AppSettings& settings = *m_view.services().settings;
    m_savePath->setText(settings.recordingSavePath());
    // Any stored rate other than 60 checks the 30 fps button.
    if (QAbstractButton* selected = m_frameRate->button(settings.recordingFrameRate() == 60 ? 60 : 30)) {
        selected->setChecked(true);
    }
    {
        // Blocked so placing the slider does not write a rounded value back. Example: 45 s gives
        // 45 / 30 = 1.5, which lround takes to 2, the 60 s position, while the stored 45 stays.
        const QSignalBlocker blocker(m_maxDuration);
        m_maxDuration->setValue(
            int(std::lround(double(settings.recordingMaxDurationSeconds()) / durationStep)));
    }
    // Exactly what is stored, also between two steps (45 s), until the slider moves.
    m_maxDurationLabel->setText(formatDuration(settings.recordingMaxDurationSeconds()));

    const std::optional<QString> device = settings.recordingMicDeviceUniqueID();
    // A stored microphone that is not connected matches no option, and stays stored.
    m_microphone->setCurrentIndex(device ? m_microphone->findData(*device) : 0);
}

void RecordingSettingsForm::showMicrophones(const QList<MicrophoneList::Microphone>& microphones)
{
    // Blocked while rebuilt; clearing drops the selection, so showSettings sets it again from the
    // stored device.
    const QSignalBlocker blocker(m_microphone);
    m_microphone->clear();
    m_microphone->addItem(QStringLiteral("System default"));
    for (const MicrophoneList::Microphone& microphone : microphones) {
        m_microphone->addItem(microphone.name, microphone.id);
    }
    showSettings();
}

void RecordingSettingsForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Nothing watches the sound server: a microphone plugged in since shows on the next visit.
    refreshMicrophones();
}

void RecordingSettingsForm::refreshMicrophones()
{
    // Each listing takes a new number; only the one matching m_listing when it finishes is shown.
    const int listing = ++m_listing;
    auto* watcher = new QFutureWatcher<QList<MicrophoneList::Microphone>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, listing] {
        // Every watcher is deleted, whether its listing is shown or dropped.
        watcher->deleteLater();
        // An older listing that finishes late is dropped.
        if (listing == m_listing) {
            showMicrophones(watcher->result());
            Q_EMIT microphonesShown();
        }
    });
    // The source is captured when the listing starts, so the worker thread does not go through
    // m_view; no source gives an empty list.
    watcher->setFuture(QtConcurrent::run([source = m_view.services().microphones] {
        return source ? source->microphones() : QList<MicrophoneList::Microphone>{};
    }));
}

void RecordingSettingsForm::chooseRecordingFolder()
{
    AppSettings& settings = *m_view.services().settings;
    const auto& choose = m_view.desktop().chooseFolder;
    if (!choose) {
        return;
    }
    // A cancelled dialog gives no folder and leaves the setting as it was.
    if (const std::optional<QString> folder = choose(window(), settings.recordingSavePath())) {
        settings.setRecordingSavePath(*folder);
    }
}
