#pragma once

#include "Views/SettingsPane.h"

#include <QObject>
#include <QPointer>

#include <functional>

class AppChrome;
class HostedWindow;
class QTabWidget;
class QWidget;

// Hosts the settings window: one tab per settings pane, built once when every service it shows
// exists, then kept and reused for the life of the process. While it is open the app is a
// regular application. Main thread only.
class SettingsWindowHost : public QObject {
    Q_OBJECT
public:
    enum class LogLevel { standard, error };
    using LogSink = std::function<void(LogLevel level, const QString& line)>;

    // The window's object name.
    static constexpr char settingsWindowIdentifier[] = "QuillshotSettingsWindow";

    explicit SettingsWindowHost(AppChrome& chrome, QObject* parent = nullptr);
    ~SettingsWindowHost() override;

    // Whether an onboarding window exists (shown or not); closing settings then keeps the
    // regular policy.
    std::function<bool()> onboardingWindowExists;
    // Where the host's own lines go: the "settings" category of the system log, never the
    // diagnostic log file.
    LogSink log;

    void open();
    // Opens the window first when none was built yet, then selects the pane's tab. A window
    // that was built and closed is not shown again.
    void selectPane(SettingsPane pane);

    HostedWindow* window() const { return m_window; }
    QTabWidget* tabController() const { return m_tabController; }

    // Re-centres the window on the screen under the pointer when forced or when too little of
    // it is left on any screen.
    static void ensureVisible(QWidget* window, bool forceCenter, const LogSink& log);
    static LogSink systemLog();

Q_SIGNALS:
    void closed();

private:
    void build();
    void observeClose(HostedWindow* window);
    void write(LogLevel level, const QString& line) const;

    AppChrome& m_chrome;
    QPointer<HostedWindow> m_window;
    QPointer<QTabWidget> m_tabController;
    QMetaObject::Connection m_closeObserver;
};
