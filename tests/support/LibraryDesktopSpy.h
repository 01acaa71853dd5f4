#pragma once

#include "Views/Library/LibraryDesktop.h"

#include <QImage>
#include <QList>
#include <QUrl>

#include <optional>

class CloudMappingStore;

// Stands in for the desktop and the editor behind the library window: keeps what was opened,
// revealed and shown, counts beeps, and answers the save dialog as the test says.
struct LibraryDesktopSpy {
    struct EditorCall {
        QImage image;
        std::optional<QUrl> fileURL;
        CloudMappingStore* store = nullptr;
        std::optional<QString> cloudId;
    };

    QList<QUrl> opened;
    QList<QUrl> revealed;
    QList<EditorCall> editorCalls;
    QStringList proposedNames;
    int beeps = 0;
    int signIns = 0;
    // The dialog's answer; none is a cancel.
    std::optional<QString> chosenFile;

    LibraryDesktop desktop()
    {
        LibraryDesktop made;
        made.open = [this](const QUrl& url) { opened.append(url); };
        made.reveal = [this](const QUrl& url) { revealed.append(url); };
        made.beep = [this] { ++beeps; };
        made.showEditor = [this](const QImage& image, const std::optional<QUrl>& fileURL, AppSettings&,
                                 FileService&, CloudMappingStore* store,
                                 const std::optional<QString>& cloudId) {
            editorCalls.append({image, fileURL, store, cloudId});
        };
        made.chooseSaveFile = [this](QWidget*, const QString& proposed) {
            proposedNames.append(proposed);
            return chosenFile;
        };
        made.signIn = [this] { ++signIns; };
        return made;
    }
};
