#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// What the markup editor shows the user and asks of them: its alerts, the save panel, the share
// menu with what each entry does, and the size of the editor window. Plain functions, so tests
// script the answers; standard() gives the real dialogs. Main thread only.
struct MarkupEditorPresentation {
    struct Alert {
        enum class Style { informational, warning };
        Style style = Style::warning;
        QString message;
        QString informativeText;
        // In this order, the first one the default; none gives the single standard "OK".
        QStringList buttons;
    };

    enum class ShareTarget { openWithDefaultApplication, showInFileManager, copy };

    // Runs an application-modal alert; returns the index of the button that ended it, or -1.
    std::function<int(const Alert& alert)> runAlert;
    // The modal save panel, opened in `folder` with `fileName` typed in; the chosen path, or none
    // when it was cancelled.
    std::function<std::optional<QString>(const QString& folder, const QString& fileName)> chooseSavePath;
    // The share menu over the application's active window; the chosen entry, or none when it was
    // dismissed or no window of the application is active.
    std::function<std::optional<ShareTarget>()> chooseShareTarget;
    // The share entries, each handed the shared PNG file.
    std::function<void(const QUrl& fileURL)> openWithDefaultApplication;
    std::function<void(const QUrl& fileURL)> showInFileManager;
    std::function<void(const QUrl& fileURL, const QImage& image)> copyFile;
    // The open editor window's content size under its actions bar; none when no editor is open.
    std::function<std::optional<QSizeF>()> editorPanelSize;

    static MarkupEditorPresentation standard();

    // The share menu's entry for the target.
    static QString title(ShareTarget target);
};
