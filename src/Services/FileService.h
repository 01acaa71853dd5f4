#pragma once

#include "Models/ImageFormat.h"
#include "Services/FileError.h"
#include "Services/PendingSaves.h"
#include "Services/QuitImageSave.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class PngEncoder;
class QLocale;
class SoundPlayer;
class SyncService;

// Turns captured images into files: names them from the time (or takes the prompt's name),
// writes PNG or JPEG into the save folder, plays the save sound, hands the file to the sync
// engine in the background and copies it to the backup folder. Also puts images on the
// clipboard and lists the screenshots of a folder.
//
// The saves, the default name and the clipboard copy are for the main thread; the listings work
// on any thread.
class FileService : public QObject {
    Q_OBJECT
public:
    explicit FileService(QObject* parent = nullptr);
    FileService(std::unique_ptr<PngEncoder> pngEncoder, std::unique_ptr<SoundPlayer> soundPlayer,
                QObject* parent = nullptr);
    ~FileService() override;

    // Empty until start-up has built the sync engine.
    SyncService* syncService = nullptr;

    // Saves under a name made from the current time, in the format the settings choose.
    // Returns the file's address. An image too large for the chosen format is saved as PNG
    // (formatHolding), under the same base name; formatSubstitutionNote says so for the notice.
    //
    // A capture is never lost to a folder that can't take it: it is then written to the default
    // screenshots folder, else the app's data folder (saveFolders), never replacing a file, and put
    // on the clipboard; the save still throws FileError, naming the folder, the system's reason and
    // where the capture is. Only when it could be written nowhere does the clipboard alone keep it.
    //
    // Once nobody can answer (a quit, the display gone), the clipboard is no refuge and no window
    // opens: the save runs through QuitImageSave, whose bounds keep a disk that stopped answering
    // from holding the quit, the log says where the capture went or why it is lost, and a capture
    // saved away from the chosen folder is noted for the next start (SavedElsewhere). No sound plays.
    QUrl save(const QImage& image, const AppSettings& settings);
    // Saves after the name prompt: `customName` is used as given and the format replaces the
    // settings' one; a name that already ends in that format's extension keeps it once. A name
    // that is not a plain file name (fileNameProblem) throws FileError, so a typed name never
    // writes outside the save folder.
    QUrl save(const QImage& image, const AppSettings& settings, const QString& customName,
              ImageFormat format);

    // Why a typed base name can't name a file in the save folder, in one line for the prompt; none
    // for a good name. A "/" would reach into other folders and a NUL would cut the name short;
    // "." and ".." name folders wherever a path is built from them; with the format's extension the
    // name must fit the file system's limit on one name.
    static std::optional<QString> fileNameProblem(const QString& baseName, ImageFormat format);
    // The base and the extension a name is saved under in a format: a name typed with an extension
    // of that format ("report.png", "photo.JPG" for JPEG) keeps the extension as typed; any other
    // name gets the format's own ("report.jpg" saved as PNG is "report.jpg.png").
    struct NameParts {
        QString base;
        QString extension;
    };
    static NameParts nameParts(const QString& name, ImageFormat format);
    // Why a chosen save folder can't take new screenshots, in the system's words ("Permission
    // denied", "Read-only file system"); none when it can, or when it doesn't exist yet (the first
    // save makes it). Tried the way a save writes: a hidden file made there and removed again.
    static std::optional<QString> folderProblem(const QString& folder);
    // The longest file name Linux file systems take, in bytes of UTF-8.
    static constexpr qsizetype maximumFileNameBytes = 255;

    // Where a save tries to put a capture, in order: the chosen folder, then the default screenshots
    // folder, then the app's data folder.
    static QStringList saveFolders(const QString& chosen);

    // Writes the image as a whole PNG or JPEG file to the device; false when it could not be encoded
    // or the device refused bytes.
    static bool encode(PngEncoder& pngEncoder, const QImage& image, ImageFormat format, double jpegQuality,
                       QIODevice& device);

    // "Screenshot " and the current time, without number or extension.
    QString defaultBaseName() const;

    // Replaces the clipboard's contents with the image and shows the "Copied to clipboard"
    // notice once the current main-thread work is done. With the file the image was saved to,
    // the clipboard keeps that file's bytes; otherwise it keeps its own copy of the pixels. It
    // never shares the capture's memory, which may be the screen grab's shared segment.
    void copyToClipboard(const QImage& image, const QUrl& savedFile = {});

    // The folder's screenshots (png, jpeg, jpg in any case), newest first; hidden entries and
    // subfolders' contents are left out. Empty when the folder cannot be read.
    static QList<QUrl> screenshots(const QUrl& folder);
    // One screenshot file as the listing found it.
    struct ScreenshotFile {
        QString path;
        // Milliseconds since 1970 (UTC); none when it cannot be read.
        std::optional<qint64> modifiedMsecs;
        std::optional<qint64> sizeBytes;
    };
    // The same files with their times and sizes, for lists that show them.
    static QList<ScreenshotFile> screenshotFiles(const QUrl& folder);
    static std::optional<QUrl> mostRecentScreenshot(const QUrl& folder);

    static const QSet<QString>& screenshotExtensions();

    // "Screenshot 2025-03-07 at 9.05.03 PM": the time in the locale's words for AM and PM.
    static QString baseName(const QDateTime& time, const QLocale& locale);
    // The folder's first free address for the name: "name.ext", else "name (2).ext", "(3)", …
    static QString nextFreePath(const QString& folder, const QString& baseName, const QString& extension);

    // The clock names are made from; tests fix it.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // How long a save at a quit waits for a disk and the encoder; tests shorten them.
    void setQuitBounds(const QuitImageSave::Bounds& bounds) { m_quitBounds = bounds; }

private:
    QUrl saveNamed(const QImage& image, const AppSettings& settings, const QString& baseName,
                   ImageFormat format);
    // A save once nobody can answer (a quit): see save().
    QUrl saveAtQuit(const QImage& image, const AppSettings& settings, const QString& baseName,
                    ImageFormat format);
    // What a save at a quit leaves behind once its outcome is known: the log line, the note for the
    // next start, the backup copy and the hand-off.
    void settleAtQuit(const QuitImageSave::Outcome& outcome, const QImage& image, const AppSettings& settings,
                      const QString& name, ImageFormat format);
    static QString writeImageFile(PngEncoder& pngEncoder, const QImage& image, const QString& folder,
                                  const QString& baseName, ImageFormat format, double jpegQuality);
    // The road of a capture saved in another folder than the chosen one: logged, handed off and
    // backed up as any saved capture, and on the clipboard.
    void keepSavedElsewhere(const QImage& image, const AppSettings& settings, const QString& path,
                            ImageFormat format, const QList<FileError>& failures);
    // The hand-off to the upload queue, which a save during a run does not wait for; then the push
    // to the cloud clipboard.
    PendingSaves::Finished triggerSyncIfEnabled(const QUrl& fileURL, const QImage& image, ImageFormat format,
                                                const QString& captureMode);
    void copyToBackupIfEnabled(const QUrl& fileURL, const AppSettings& settings);
    static std::optional<QString> backupFolder(const AppSettings& settings);
    // Why the copy failed, or a null string.
    static QString copyToBackup(const QString& source, const QString& folder);
    static void reportBackupFailure(const QString& failure);

    std::shared_ptr<PngEncoder> m_pngEncoder;
    // Shared with a write at a quit, which may outlive the wait for it; the one given, for tests.
    std::shared_ptr<PngEncoder> m_quitPngEncoder;
    std::unique_ptr<SoundPlayer> m_soundPlayer;
    std::function<QDateTime()> m_clock;
    QuitImageSave::Bounds m_quitBounds;
};
