#pragma once

#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class AppSettings;
class CloudMappingStore;
class FileService;
class QWidget;

// What the library window asks of the desktop and of the rest of the app; tests replace each
// part.
struct LibraryDesktop {
    // A file or folder with its default application, a web page in the browser. Returns at once;
    // a failure is logged.
    std::function<void(const QUrl& url)> open;
    // The file shown selected in the file manager.
    std::function<void(const QUrl& fileURL)> reveal;
    std::function<void()> beep;
    std::function<void(const QImage& image, const std::optional<QUrl>& fileURL, AppSettings& settings,
                       FileService& fileService, CloudMappingStore* cloudMappingStore,
                       const std::optional<QString>& cloudId)>
        showEditor;
    // Asks where to save a file, proposing the name; none when the user cancels. Modal.
    std::function<std::optional<QString>(QWidget* parent, const QString& proposedName)> chooseSaveFile;
    // Leads the user to sign in; nothing while the app has no delegate.
    std::function<void()> signIn;

    static LibraryDesktop system();
};
