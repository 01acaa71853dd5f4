#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class PermissionProbe;
class QTimer;

// What the desktop allows the app to do: capture the screen and record the microphone. Checks
// and requests access, polls once a second while access is missing, notices access that arrived
// while the app runs and asks for a relaunch. On X11 capture works when the X server answers; a
// Wayland session without X11 gets a plain message instead of failing silently. Main thread.
class PermissionService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasScreenCapturePermission READ hasScreenCapturePermission NOTIFY
                   hasScreenCapturePermissionChanged)
    Q_PROPERTY(
        MicPermissionStatus micPermissionStatus READ micPermissionStatus NOTIFY micPermissionStatusChanged)
    Q_PROPERTY(bool needsRelaunch READ needsRelaunch NOTIFY needsRelaunchChanged)
    Q_PROPERTY(bool isTranslocated READ isTranslocated CONSTANT)
    Q_PROPERTY(QString screenCaptureNotice READ screenCaptureNotice NOTIFY screenCaptureNoticeChanged)
public:
    // unavailable: no microphone to record (none connected, or no sound server); asking the user
    // would change nothing.
    enum class MicPermissionStatus { undetermined, granted, denied, unavailable };
    Q_ENUM(MicPermissionStatus)

    // What the service asks of the desktop beyond the probe; tests replace each so nothing
    // blocks, opens or relaunches.
    struct Desktop {
        // The relaunch question; true when the user chose "Relaunch Now".
        std::function<bool()> askToRelaunch;
        // An informational message (title, text).
        std::function<void(const QString& title, const QString& text)> showMessage;
        std::function<bool(const QUrl& url)> openUrl;
        // Starts a new instance of the app once this one has gone; false when it could not.
        std::function<bool()> startNewInstance;
        std::function<void()> quit;

        static Desktop system();
    };

    explicit PermissionService(QObject* parent = nullptr);
    PermissionService(std::shared_ptr<PermissionProbe> probe, Desktop desktop, QObject* parent = nullptr);
    ~PermissionService() override;

    bool hasScreenCapturePermission() const { return m_hasScreenCapturePermission; }
    MicPermissionStatus micPermissionStatus() const { return m_micPermissionStatus; }
    bool needsRelaunch() const { return m_needsRelaunch; }
    // Linux has no app translocation: always false.
    bool isTranslocated() const { return m_isTranslocated; }
    // Empty in an X11 session; in a Wayland session what the user needs to know about capture.
    QString screenCaptureNotice() const { return m_screenCaptureNotice; }

    bool checkPermission();
    bool requestPermission(bool openSettingsIfNeeded);
    void promptForRelaunchIfNeeded();
    void dismissRelaunchPrompt();
    void relaunchApp();
    void startPolling();
    void stopPolling();
    bool isPolling() const;
    void openScreenCaptureSettings();
    void openMicrophoneSettings();
    // The last known answer: never waits for the sound server. micPermissionStatus follows the
    // server on its own while the service exists.
    MicPermissionStatus currentMicrophoneStatus() const;
    MicPermissionStatus refreshMicrophonePermission();
    // The microphone status once the sound server has first answered, waiting at most `bound`
    // for that answer: right after launch it may not have, and a recording started then would
    // go without its microphone. At once when the server has answered before.
    QCoro::Task<MicPermissionStatus> settledMicrophoneStatus(std::chrono::milliseconds bound);
    // completion(granted) runs on the main thread, also when the service is gone by then.
    void requestMicrophonePermission(std::function<void(bool granted)> completion);
    // Opens the folder of the running executable in the file manager.
    void revealAppInFinder();

    static QString waylandUnsupportedNotice();
    static QString waylandX11OnlyNotice();

Q_SIGNALS:
    void hasScreenCapturePermissionChanged();
    void micPermissionStatusChanged();
    void needsRelaunchChanged();
    void screenCaptureNoticeChanged();

private:
    void setHasScreenCapturePermission(bool value);
    void setMicPermissionStatus(MicPermissionStatus value);
    void setNeedsRelaunch(bool value);
    void updateNotice(bool access);

    std::shared_ptr<PermissionProbe> m_probe;
    Desktop m_desktop;
    bool m_hasScreenCapturePermission = false;
    MicPermissionStatus m_micPermissionStatus = MicPermissionStatus::undetermined;
    bool m_needsRelaunch = false;
    bool m_isTranslocated = false;
    bool m_lastKnownPermission = false;
    QString m_screenCaptureNotice;
    QTimer* m_pollTimer = nullptr;
    QMetaObject::Connection m_activationObserver;
};
