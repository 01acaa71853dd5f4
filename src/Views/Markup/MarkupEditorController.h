#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

#include "Platform/AppChrome.h"
class AppSettings;
class CloudMappingStore;
class FileService;
#include "App/HostedWindow.h"
class MarkupActionsBarView;
class MarkupEditorModel;
class MarkupEditorView;
class QMenu;

// The one markup editor of the process: a normal window "Markup Editor — Quillshot" with a menu
// bar, the actions bar as its first row and the editor view under it. While it is open the app is
// a regular application. Closing it in any way (Done, the close button, the desktop's close,
// Ctrl+W, Escape, quitting the app, a new image opened in its place) runs one teardown, and every
// one of them that the user starts asks about unsaved changes first; only dismiss() does not.
// Main thread only.
class MarkupEditorController : public QObject {
    Q_OBJECT
public:
    static constexpr char windowTitle[] = "Markup Editor — Quillshot";
    // The smallest content under the actions bar.
    static constexpr QSize minimumContentSize{1200, 748};

    static MarkupEditorController& shared();

    // Where the app's taskbar presence is switched; none leaves it alone.
    void setAppChrome(AppChrome* chrome) { m_chrome = chrome; }

    // Opens an editor on the image in place of the open one, once that may close: with unsaved
    // markup it asks first. False, with the open editor left as it was, when the user cancels or
    // its save fails.
    bool show(const QImage& image, const std::optional<QUrl>& fileURL, AppSettings& settings,
              FileService& fileService, CloudMappingStore* cloudMappingStore,
              const std::optional<QString>& cloudId);
    // Closes the open editor at once, without a question; nothing without one.
    void dismiss();
    // When nobody can answer the unsaved-changes question: the open editor's unsaved markup, typed
    // text included, is written beside the original as Save writes it, so a close that follows
    // has nothing to ask about. The editor stays open.
    void keepUnsavedMarkup();
    // Closes the open editor after the unsaved-changes question; false (the editor stays) when
    // the user cancels or the save fails. True without an editor.
    bool closeAskingToSave();
    // Whether an editor is open with markup not yet saved.
    bool hasUnsavedChanges() const;
    // Quits the app once the open editor, if any, may close.
    void quitAskingToSave();

    // The open editor's content under its actions bar (tool palette and canvas), which zoom to fit
    // measures before the canvas has a size of its own; none when no editor is open.
    QWidget* currentEditorPanel() const;
    HostedWindow* window() const { return m_window; }
    MarkupEditorView* editorView() const;
    MarkupActionsBarView* actionsBar() const;

    // The content size for an image at a zoom on a screen's available area (none without a
    // screen): the image at the zoom with the palette and the fit margins around it
    // (MarkupEditorLayout), at most 90% of the area less the actions bar, at least the minimum.
    static QSize contentSize(const QSize& imagePixels, double zoom, const std::optional<QRect>& available);
    // An editor's content size and zoom as it opens on a screen of this pixel ratio: the image at
    // its real size (one image pixel to one screen pixel) when that fits, else fitted smaller.
    struct Opening {
        QSize contentSize;
        double zoom = 1;
    };
    static Opening openingLayout(const QSize& imagePixels, double devicePixelRatio,
                                 const std::optional<QRect>& available);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MarkupEditorController() = default;

    // The Edit menu's Cut, Copy, Paste and Select All.
    static void addEditCommands(QMenu* edit, QWidget* window,
                                const std::shared_ptr<MarkupEditorModel>& model);
    // The question, when the editor has something unsaved; the open text field counts.
    bool mayClose();
    void teardown();

    QPointer<AppChrome> m_chrome;
    QPointer<HostedWindow> m_window;
    // A close that needs no question: dismiss(), or one the user has already answered.
    bool m_closingApproved = false;
    // The question is on screen; a second way out meanwhile waits for its answer.
    bool m_asking = false;
};
