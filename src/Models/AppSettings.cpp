/*
 * Loads every setting from a settings store once, when the model is built, applying per-key
 * fallbacks and range rules. Each setter then passes its field, the new value, the store key and
 * its change signal to one template, which writes through a typed overload chosen by the field's
 * type. The store is held by reference for the model's whole life, and every write goes through
 * it. Default folders come from the platform's standard locations, with a folder under the home
 * directory as the fallback when a location is unknown.
 */
#include "Models/AppSettings.h"

#include "Platform/SettingsStore.h"
#include "Platform/UserFileMode.h"
#include "Utilities/UserDefaults.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>

namespace {

QString folderIn(QStandardPaths::StandardLocation location, const QString& fallbackName)
{
    // When the platform reports no writable location, the folder is built under the home directory
    // instead; e.g. with home /home/u and fallback name Pictures the result is /home/u/Pictures
    // plus the fixed subfolder.
    QString base = QStandardPaths::writableLocation(location);
    if (base.isEmpty()) {
        base = QDir::homePath() + QLatin1Char('/') + fallbackName;
    }
    // Only builds the path; nothing is created here.
    return QDir(base).filePath(QStringLiteral("Quillshot"));
}

// A stored folder wins as it is; the default is created on the spot so the first save has
// somewhere to go. Failing to create it is the saver's problem, not the loader's.
QString loadFolder(const SettingsStore& store, const QString& key, const QString& fallback)
{
    // A stored folder is neither checked nor created.
    if (auto stored = store.stringValue(key)) {
        return *stored;
    }
    UserFileMode::makeFolders(fallback);
    return fallback;
}

} // namespace

QString AppSettings::defaultSavePath()
{
    return folderIn(QStandardPaths::PicturesLocation, QStringLiteral("Pictures"));
}

QString AppSettings::defaultRecordingSavePath()
{
    return folderIn(QStandardPaths::MoviesLocation, QStringLiteral("Videos"));
}

// Each key is read once here; the getters return these cached fields, so later changes made to the
// store by others are not picked up.
AppSettings::AppSettings(SettingsStore* store, QObject* parent)
    : QObject(parent)
    , m_store(store ? *store : UserDefaults::standard())
{
    const SettingsStore& s = m_store;
    m_savePath = loadFolder(s, QStringLiteral("savePath"), defaultSavePath());
    // A raw value the format parser does not recognise yields png.
    m_imageFormat = imageFormatFromRawValue(s.stringValue(QStringLiteral("imageFormat")).value_or(QString()))
                        .value_or(ImageFormat::png);
    // Taken as stored, without a range check, falling back to 0.9 when absent.
    m_jpegQuality = s.numberValue(QStringLiteral("jpegQuality")).value_or(0.9);
    m_copyToClipboard = s.boolValue(QStringLiteral("copyToClipboard")).value_or(true);
    m_showPreviewThumbnail = s.boolValue(QStringLiteral("showPreviewThumbnail")).value_or(true);
    m_playSound = s.boolValue(QStringLiteral("playSound")).value_or(true);
    m_promptForFileName = s.boolValue(QStringLiteral("promptForFileName")).value_or(false);
    m_openEditorAfterCapture = s.boolValue(QStringLiteral("openEditorAfterCapture")).value_or(true);
    m_backupEnabled = s.coercedBool(QStringLiteral("backupEnabled"));
    // Absent stays absent: the field is nullopt, not an empty path.
    m_backupPath = s.stringValue(QStringLiteral("backupPath"));

    m_recordingSavePath = loadFolder(s, QStringLiteral("recordingSavePath"), defaultRecordingSavePath());
    // Only a stored 60 survives; a missing key or any other number, such as 24 or 120, loads as
    // 30.
    m_recordingFrameRate = s.integerValue(QStringLiteral("recordingFrameRate")) == 60 ? 60 : 30;
    m_recordingShowsCursor = s.boolValue(QStringLiteral("recordingShowsCursor")).value_or(true);
    m_recordingSystemAudio = s.boolValue(QStringLiteral("recordingSystemAudio")).value_or(true);
    m_recordingMic = s.boolValue(QStringLiteral("recordingMic")).value_or(true);
    const qint64 maxDuration = s.integerValue(QStringLiteral("recordingMaxDurationSeconds")).value_or(600);
    // Clamped to 30 through 3600 in 64 bits before narrowing, so 10 loads as 30, 7200 as 3600, and
    // a missing key as 600.
    m_recordingMaxDurationSeconds = static_cast<int>(std::clamp<qint64>(maxDuration, 30, 3600));
    m_recordingMicDeviceUniqueID = s.stringValue(QStringLiteral("recordingMicDeviceUniqueID"));
}

// The comparison is made before the field is overwritten, and the signal goes out only after the
// write, so a slot that reads the store already sees the new value. Example: setPlaySound(true)
// while playSound is already true writes the key and emits nothing.
template <typename T>
void AppSettings::assign(T& field, const T& value, const QString& key, void (AppSettings::*changed)())
{
    // Written as a negated == so T needs nothing beyond operator==.
    const bool differs = !(field == value);
    field = value;
    // The write overload is chosen by T, so each field type needs a matching write.
    write(key, field);
    if (differs) {
        Q_EMIT(this->*changed)();
    }
}

void AppSettings::write(const QString& key, const QString& value)
{
    m_store.setValue(key, value);
}

void AppSettings::write(const QString& key, bool value)
{
    m_store.setValue(key, value);
}

void AppSettings::write(const QString& key, int value)
{
    // Widened to a 64-bit integer, the width that integerValue yields at load.
    m_store.setValue(key, static_cast<qlonglong>(value));
}

void AppSettings::write(const QString& key, double value)
{
    m_store.setValue(key, value);
}

void AppSettings::write(const QString& key, ImageFormat value)
{
    // Stored as its raw string, the form the constructor parses back.
    m_store.setValue(key, rawValue(value));
}

void AppSettings::write(const QString& key, const std::optional<QString>& value)
{
    // nullopt removes the key, so the next load finds it absent and restores nullopt rather than
    // an empty string.
    if (value) {
        m_store.setValue(key, *value);
    } else {
        m_store.remove(key);
    }
}

void AppSettings::setSavePath(const QString& value)
{
    assign(m_savePath, value, QStringLiteral("savePath"), &AppSettings::savePathChanged);
}

void AppSettings::setImageFormat(ImageFormat value)
{
    assign(m_imageFormat, value, QStringLiteral("imageFormat"), &AppSettings::imageFormatChanged);
}

void AppSettings::setJpegQuality(double value)
{
    assign(m_jpegQuality, value, QStringLiteral("jpegQuality"), &AppSettings::jpegQualityChanged);
}

void AppSettings::setCopyToClipboard(bool value)
{
    assign(m_copyToClipboard, value, QStringLiteral("copyToClipboard"), &AppSettings::copyToClipboardChanged);
}

void AppSettings::setShowPreviewThumbnail(bool value)
{
    assign(m_showPreviewThumbnail, value, QStringLiteral("showPreviewThumbnail"),
           &AppSettings::showPreviewThumbnailChanged);
}

void AppSettings::setPlaySound(bool value)
{
    assign(m_playSound, value, QStringLiteral("playSound"), &AppSettings::playSoundChanged);
}

void AppSettings::setPromptForFileName(bool value)
{
    assign(m_promptForFileName, value, QStringLiteral("promptForFileName"), &AppSettings::promptForFileNameChanged);
}

void AppSettings::setOpenEditorAfterCapture(bool value)
{
    assign(m_openEditorAfterCapture, value, QStringLiteral("openEditorAfterCapture"),
           &AppSettings::openEditorAfterCaptureChanged);
}

void AppSettings::setBackupEnabled(bool value)
{
    assign(m_backupEnabled, value, QStringLiteral("backupEnabled"), &AppSettings::backupEnabledChanged);
}

// Passing nullopt removes the key from the store.
void AppSettings::setBackupPath(const std::optional<QString>& value)
{
    assign(m_backupPath, value, QStringLiteral("backupPath"), &AppSettings::backupPathChanged);
}

void AppSettings::setRecordingSavePath(const QString& value)
{
    assign(m_recordingSavePath, value, QStringLiteral("recordingSavePath"), &AppSettings::recordingSavePathChanged);
}

// Any int is stored; the next load keeps only 60, so a stored 24 comes back as 30.
void AppSettings::setRecordingFrameRate(int value)
{
    assign(m_recordingFrameRate, value, QStringLiteral("recordingFrameRate"), &AppSettings::recordingFrameRateChanged);
}

void AppSettings::setRecordingShowsCursor(bool value)
{
    assign(m_recordingShowsCursor, value, QStringLiteral("recordingShowsCursor"),
           &AppSettings::recordingShowsCursorChanged);
}

void AppSettings::setRecordingSystemAudio(bool value)
{
    assign(m_recordingSystemAudio, value, QStringLiteral("recordingSystemAudio"),
           &AppSettings::recordingSystemAudioChanged);
}

void AppSettings::setRecordingMic(bool value)
{
    assign(m_recordingMic, value, QStringLiteral("recordingMic"), &AppSettings::recordingMicChanged);
}

// Not clamped here; the clamp happens when the model is next built, so 10 stored now reads back as
// 30 then.
void AppSettings::setRecordingMaxDurationSeconds(int value)
{
    assign(m_recordingMaxDurationSeconds, value, QStringLiteral("recordingMaxDurationSeconds"),
           &AppSettings::recordingMaxDurationSecondsChanged);
}

void AppSettings::setRecordingMicDeviceUniqueID(const std::optional<QString>& value)
{
    assign(m_recordingMicDeviceUniqueID, value, QStringLiteral("recordingMicDeviceUniqueID"),
           &AppSettings::recordingMicDeviceUniqueIDChanged);
}
