#pragma once

#include "Platform/AppChrome.h"
#include "Views/Library/LibraryDesktop.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <optional>

class AppSettings;
class CloudLibraryModel;
class FileService;
class HostedWindow;
class LibraryModel;
class LibraryView;
class SyncService;

// The one library window of the process: "Library — Quillshot", dark, with the local and cloud
// lists of its own, made anew each time the window is built and dropped when it closes. While it
// is open the app is a regular application. Main thread only.
class LibraryWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr char windowTitle[] = "Library — Quillshot";
    static constexpr QSize contentMinimum{640, 420};

    static LibraryWindowController& shared();

    // Where the app's taskbar presence is switched; none leaves it alone.
    void setAppChrome(AppChrome* chrome) { m_chrome = chrome; }
    // What the window asks of the desktop; the system's own until replaced.
    void setDesktop(LibraryDesktop desktop) { m_desktop = std::move(desktop); }

    // Brings the library window forward with its local list read again, or builds it on the
    // screen under the pointer.
    void show(AppSettings& settings, FileService& fileService, SyncService& syncService);
    // Closes the window as its close button does; nothing without one.
    void close();

    HostedWindow* window() const;
    LibraryView* view() const;
    LibraryModel* model() const;
    CloudLibraryModel* cloudModel() const;

    // The content size on a screen's available area (none without a screen): 80% of it, at most
    // 920 by 680.
    static QSize contentSize(const std::optional<QRect>& available);

private:
    LibraryWindowController();

    void windowClosed();

    QPointer<AppChrome> m_chrome;
    LibraryDesktop m_desktop;
    QPointer<HostedWindow> m_window;
    QPointer<LibraryModel> m_model;
    QPointer<CloudLibraryModel> m_cloudModel;
};
