#pragma once

#include "VeldaneAccount/VeldaneAccount.h"
#include "VeldaneAccount/VeldaneAccountManager.h"
#include "VeldaneAccount/VeldaneLogLevel.h"

#include <QMap>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class AppChrome;
class DesktopNotifier;
class QNetworkAccessManager;
class QWidget;
class ReadAheadStorage;
class VeldaneConfig;

// The app's one owner of the account manager: fixes the app's account configuration, writes the
// library's events into the diagnostic log, restores the stored session at launch and marks the
// moments just after. Lives on the main thread for the life of the process.
class VeldaneAccountBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool didJustRestore READ didJustRestore NOTIFY didJustRestoreChanged)
public:
    struct Dependencies {
        // Switched to a regular application when a sign-in needs a window; none leaves it alone.
        AppChrome* chrome = nullptr;
        // The process's network access; the library makes its own when none is given.
        QNetworkAccessManager* network = nullptr;
        // For tests: the keyring, the browser and the rest of what the manager builds on. A session
        // store given here is used as it is, without reading ahead.
        VeldaneAccountManager::Dependencies manager;
        // Where the notice of a sign-in that will not be remembered goes; the desktop's
        // notification service when none.
        std::shared_ptr<DesktopNotifier> notifier;
    };

    // The signed-in session for components that sign their own requests.
    struct Session {
        QString vas;
        QString accountID;
        QString email;
    };

    static constexpr std::chrono::milliseconds justRestoredDuration{5000};

    explicit VeldaneAccountBridge(QObject* parent = nullptr);
    explicit VeldaneAccountBridge(Dependencies dependencies, QObject* parent = nullptr);
    ~VeldaneAccountBridge() override;

    VeldaneAccountManager& manager() const { return *m_manager; }
    bool didJustRestore() const { return m_didJustRestore; }

    // The configuration the manager is built from.
    static VeldaneConfig accountConfig(QNetworkAccessManager* network);
    // One library event as a line of the diagnostic log: "facade.<event> " and the sorted
    // key=value pairs.
    static QString logLine(const QString& event, const QMap<QString, QString>& fields);
    // Writes it: debug and info at info level, warning and error at error level. Any thread.
    static void log(VeldaneLogLevel level, const QString& event, const QMap<QString, QString>& fields);

    // Restores the stored session, refreshing an expired one; the stored session is read on a
    // worker thread. An account brought back sets didJustRestore for a while. The manager's
    // failures pass through unchanged.
    QCoro::Task<std::optional<VeldaneAccount>> restore();
    // Reads the stored session on a worker thread, so the manager's next restore finds it without
    // asking the keyring on the main thread.
    QCoro::Task<> readStoredSessionAhead();

    // The signed-in session, from the manager's copy in memory: never a keyring call. None unless
    // the manager is signed in and holds a session.
    std::optional<Session> currentSession() const;

    // The notice shown, once a run, after a sign-in that no keyring could keep.
    static QString notRememberedNotice();

    // The window a sign-in presents from: the active window, else the first visible ordinary
    // window, else the first ordinary one; panels (the frameless tool windows and overlays) and
    // menus never qualify. Makes the app regular and brings that window forward; with none, it
    // returns null and changes nothing.
    QWidget* presentationAnchor() const;

    // For tests: how long didJustRestore stays set.
    void setJustRestoredDuration(std::chrono::milliseconds duration) { m_justRestoredDuration = duration; }

Q_SIGNALS:
    void didJustRestoreChanged();

private:
    void setDidJustRestore(bool value);
    void noticeNotRemembered();

    QPointer<AppChrome> m_chrome;
    SecretStore* m_secretStore = nullptr;
    std::shared_ptr<ReadAheadStorage> m_readAhead;
    std::unique_ptr<VeldaneAccountManager> m_manager;
    bool m_didJustRestore = false;
    std::shared_ptr<DesktopNotifier> m_notifier;
    bool m_notRememberedShown = false;
    std::chrono::milliseconds m_justRestoredDuration = justRestoredDuration;
};
