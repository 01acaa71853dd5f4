/*
 * Declares the settings model: a QObject whose getters return cached fields, whose setters each
 * write through a shared store and notify through a per-setting signal, and whose constructor
 * fills those fields from the store. Most settings are also Qt properties with READ, WRITE and
 * NOTIFY, so property bindings follow the same signals. The store is referenced, not owned, and
 * every write passes through one private template and a set of typed write overloads.
 */
#pragma once

#include "Models/ImageFormat.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class SettingsStore;

// The application's settings. Every property is read from the user defaults when the model is
// built and written back on every assignment, even of an unchanged value; observers hear of an
// assignment only when the value actually changed. Setters store what they are given as it is:
// the load rules alone normalise.
class AppSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString savePath READ savePath WRITE setSavePath NOTIFY savePathChanged)
    Q_PROPERTY(double jpegQuality READ jpegQuality WRITE setJpegQuality NOTIFY jpegQualityChanged)
    Q_PROPERTY(bool copyToClipboard READ copyToClipboard WRITE setCopyToClipboard NOTIFY copyToClipboardChanged)
    Q_PROPERTY(bool showPreviewThumbnail READ showPreviewThumbnail WRITE setShowPreviewThumbnail NOTIFY
                   showPreviewThumbnailChanged)
    Q_PROPERTY(bool playSound READ playSound WRITE setPlaySound NOTIFY playSoundChanged)
    Q_PROPERTY(bool promptForFileName READ promptForFileName WRITE setPromptForFileName NOTIFY
                   promptForFileNameChanged)
    Q_PROPERTY(bool openEditorAfterCapture READ openEditorAfterCapture WRITE setOpenEditorAfterCapture NOTIFY
                   openEditorAfterCaptureChanged)
    Q_PROPERTY(bool backupEnabled READ backupEnabled WRITE setBackupEnabled NOTIFY backupEnabledChanged)
    Q_PROPERTY(QString recordingSavePath READ recordingSavePath WRITE setRecordingSavePath NOTIFY
                   recordingSavePathChanged)
    Q_PROPERTY(int recordingFrameRate READ recordingFrameRate WRITE setRecordingFrameRate NOTIFY
                   recordingFrameRateChanged)
    Q_PROPERTY(bool recordingShowsCursor READ recordingShowsCursor WRITE setRecordingShowsCursor NOTIFY
                   recordingShowsCursorChanged)
    Q_PROPERTY(bool recordingSystemAudio READ recordingSystemAudio WRITE setRecordingSystemAudio NOTIFY
                   recordingSystemAudioChanged)
    Q_PROPERTY(bool recordingMic READ recordingMic WRITE setRecordingMic NOTIFY recordingMicChanged)
    Q_PROPERTY(int recordingMaxDurationSeconds READ recordingMaxDurationSeconds WRITE
                   setRecordingMaxDurationSeconds NOTIFY recordingMaxDurationSecondsChanged)

public:
    // Reads every setting from the given store (the process's user defaults when none is given).
    explicit AppSettings(SettingsStore* store = nullptr, QObject* parent = nullptr);

    QString savePath() const { return m_savePath; }
    // imageFormat, backupPath and recordingMicDeviceUniqueID have no Q_PROPERTY, so they are
    // reached only through these methods and their signals.
    ImageFormat imageFormat() const { return m_imageFormat; }
    double jpegQuality() const { return m_jpegQuality; }
    bool copyToClipboard() const { return m_copyToClipboard; }
    bool showPreviewThumbnail() const { return m_showPreviewThumbnail; }
    bool playSound() const { return m_playSound; }
    bool promptForFileName() const { return m_promptForFileName; }
    bool openEditorAfterCapture() const { return m_openEditorAfterCapture; }
    bool backupEnabled() const { return m_backupEnabled; }
    // nullopt when no backup path is stored.
    std::optional<QString> backupPath() const { return m_backupPath; }
    QString recordingSavePath() const { return m_recordingSavePath; }
    // 30 or 60 after loading; a setter may have left any other value.
    int recordingFrameRate() const { return m_recordingFrameRate; }
    bool recordingShowsCursor() const { return m_recordingShowsCursor; }
    bool recordingSystemAudio() const { return m_recordingSystemAudio; }
    bool recordingMic() const { return m_recordingMic; }
    // Between 30 and 3600 after loading; setters do not clamp.
    int recordingMaxDurationSeconds() const { return m_recordingMaxDurationSeconds; }
    // nullopt when no device is stored.
    std::optional<QString> recordingMicDeviceUniqueID() const { return m_recordingMicDeviceUniqueID; }

    void setSavePath(const QString& value);
    void setImageFormat(ImageFormat value);
    // No range check: the value is stored as given.
    void setJpegQuality(double value);
    void setCopyToClipboard(bool value);
    void setShowPreviewThumbnail(bool value);
    void setPlaySound(bool value);
    void setPromptForFileName(bool value);
    void setOpenEditorAfterCapture(bool value);
    void setBackupEnabled(bool value);
    void setBackupPath(const std::optional<QString>& value);
    void setRecordingSavePath(const QString& value);
    void setRecordingFrameRate(int value);
    void setRecordingShowsCursor(bool value);
    void setRecordingSystemAudio(bool value);
    void setRecordingMic(bool value);
    void setRecordingMaxDurationSeconds(int value);
    void setRecordingMicDeviceUniqueID(const std::optional<QString>& value);

    // Built from the current path on every call, so it follows later setter changes.
    QUrl savePathURL() const { return QUrl::fromLocalFile(m_savePath); }
    QUrl recordingSavePathURL() const { return QUrl::fromLocalFile(m_recordingSavePath); }

    // Set while the onboarding demo shows, so the demo capture is neither opened in the editor
    // nor previewed. Not stored and not observed.
    bool suppressPresentationForOnboardingDemoCapture = false;

    // The folders used when none is stored: Quillshot inside the user's Pictures and Videos
    // folders.
    static QString defaultSavePath();
    // Neither call creates the folder; the constructor creates only a default it falls back to.
    static QString defaultRecordingSavePath();

Q_SIGNALS:
    // Each is emitted by its setter after the store write, and only when the new value differs
    // from the old.
    void savePathChanged();
    void imageFormatChanged();
    void jpegQualityChanged();
    void copyToClipboardChanged();
    void showPreviewThumbnailChanged();
    void playSoundChanged();
    void promptForFileNameChanged();
    void openEditorAfterCaptureChanged();
    void backupEnabledChanged();
    void backupPathChanged();
    void recordingSavePathChanged();
    void recordingFrameRateChanged();
    void recordingShowsCursorChanged();
    void recordingSystemAudioChanged();
    void recordingMicChanged();
    void recordingMaxDurationSecondsChanged();
    void recordingMicDeviceUniqueIDChanged();

private:
    // Takes the signal as a member-function pointer so one body serves every setter.
    template <typename T>
    void assign(T& field, const T& value, const QString& key, void (AppSettings::*changed)());
    // One overload per stored field type; the optional one removes the key for nullopt.
    void write(const QString& key, const QString& value);
    void write(const QString& key, bool value);
    void write(const QString& key, int value);
    void write(const QString& key, double value);
    void write(const QString& key, ImageFormat value);
    void write(const QString& key, const std::optional<QString>& value);

    // Not owned: the given store, or the process's user defaults, must outlive the model.
    SettingsStore& m_store;
    QString m_savePath;
    // These initialisers match the constructor's fallbacks and are overwritten in its body.
    ImageFormat m_imageFormat = ImageFormat::png;
    double m_jpegQuality = 0.9;
    bool m_copyToClipboard = true;
    bool m_showPreviewThumbnail = true;
    bool m_playSound = true;
    bool m_promptForFileName = false;
    bool m_openEditorAfterCapture = true;
    // Loaded through coercedBool, with no fallback of its own in the constructor.
    bool m_backupEnabled = false;
    std::optional<QString> m_backupPath;
    QString m_recordingSavePath;
    int m_recordingFrameRate = 30;
    bool m_recordingShowsCursor = true;
    bool m_recordingSystemAudio = true;
    bool m_recordingMic = true;
    // Seconds; 600 is ten minutes.
    int m_recordingMaxDurationSeconds = 600;
    std::optional<QString> m_recordingMicDeviceUniqueID;
};
