/*
 * Manages the process's single library window. shared() returns a controller that is created on
 * first use and never deleted. show() either refreshes and raises the existing window, or builds a
 * new one: the two models are children of the window, it is sized from the screen under the
 * pointer and centred there. The window deletes itself on close, and windowClosed then clears the
 * stored pointers and may switch the app back to accessory activation.
 */
#include "Views/LibraryWindowController.h"

#include "App/HostedWindow.h"
#include "App/WindowPlacement.h"
#include "Models/CloudLibraryModel.h"
#include "Models/LibraryModel.h"
#include "Platform/AppChrome.h"
#include "Services/Analytics.h"
#include "Utilities/PlatformInfo.h"
#include "Views/Library/LibraryView.h"
#include "Views/MainScreen.h"
#include "Views/Markup/EditorPalette.h"

#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// The area a window is sized from when there is no screen at all.
const QRect kFallbackScreen(0, 0, 1440, 900);

} // namespace

LibraryWindowController::LibraryWindowController()
    : m_desktop(LibraryDesktop::system())
{
}

LibraryWindowController& LibraryWindowController::shared()
{
    // Created on the first call and never destroyed, so it outlives every window it builds.
    static LibraryWindowController* instance = new LibraryWindowController;
    return *instance;
}

QSize LibraryWindowController::contentSize(const std::optional<QRect>& available)
{
    // Example: a 1440×900 area gives 0.8 × each side = 1152×720, capped to 920×680; a 1000×700
    // area gives 800×560.
    const QRect area = available.value_or(kFallbackScreen);
    return QSize(int(std::lround(std::min(0.8 * area.width(), 920.0))),
                 int(std::lround(std::min(0.8 * area.height(), 680.0))));
}

HostedWindow* LibraryWindowController::window() const
{
    return m_window;
}

LibraryModel* LibraryWindowController::model() const
{
    return m_model;
}

CloudLibraryModel* LibraryWindowController::cloudModel() const
{
    return m_cloudModel;
}

LibraryView* LibraryWindowController::view() const
{
    // The view is looked up among the window's children, so this returns null whenever there is no
    // window.
    return m_window ? m_window->findChild<LibraryView*>() : nullptr;
}

void LibraryWindowController::show(AppSettings& settings, FileService& fileService, SyncService& syncService)
{
    Analytics::track(QStringLiteral("library_opened"),
                     {{QStringLiteral("platform"), PlatformInfo::platformName()},
                      {QStringLiteral("trigger"), QStringLiteral("native_window")}});
    // A repeated show() reuses the window. Only the local list is read again; the cloud list stays
    // as it was.
    if (m_window) {
        if (m_model) {
            m_model->refresh();
        }
        if (m_chrome) {
            m_chrome->setActivationPolicy(AppChrome::ActivationPolicy::regular);
        }
        WindowPlacement::bringToFront(m_window);
        return;
    }

    auto* window = new HostedWindow;
    window->setObjectName(QStringLiteral("LibraryWindow"));
    // Deleting the window on close takes the two models and the view with it, because all three
    // are its children.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QString::fromUtf8(windowTitle));
    window->applyDarkAppearance(EditorPalette::chromeBackground());

    // The lists belong to this window and go with it.
    auto* model = new LibraryModel(settings, window);
    model->refresh();
    auto* cloudModel = new CloudLibraryModel(syncService, window);
    // The desktop is passed by value, so a later setDesktop does not reach a window that is
    // already built.
    auto* view = new LibraryView(*model, *cloudModel, settings, fileService, m_desktop, window);
    view->setMinimumSize(contentMinimum);
    window->setCentralWidget(view);

    QScreen* screen = MainScreen::current();
    const std::optional<QRect> available =
        screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt;
    // The window is resized before it is moved, because centring uses the frame size that results
    // from this size.
    window->resize(contentSize(available));
    // With no screen, the window is sized from the fallback area and keeps its default position.
    if (available) {
        window->move(WindowPlacement::centeredFrame(window->frameGeometry().size(), *available).topLeft());
    }

    connect(window, &HostedWindow::willClose, this, &LibraryWindowController::windowClosed);
    m_window = window;
    m_model = model;
    m_cloudModel = cloudModel;

    if (m_chrome) {
        m_chrome->setActivationPolicy(AppChrome::ActivationPolicy::regular);
    }
    WindowPlacement::bringToFront(window);
}

void LibraryWindowController::close()
{
    if (m_window) {
        m_window->close();
    }
}

void LibraryWindowController::windowClosed()
{
    HostedWindow* closing = m_window;
    // The closing window is excluded from the check, so the app stays regular while any other
    // titled window is shown.
    if (m_chrome && !HostedWindow::titledWindowShownBesides(closing)) {
        m_chrome->setActivationPolicy(AppChrome::ActivationPolicy::accessory);
    }
    // Cleared here so that the next show() builds a new window instead of raising the closing one.
    m_window = nullptr;
    m_model = nullptr;
    m_cloudModel = nullptr;
}
