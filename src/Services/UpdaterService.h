#pragma once

#include "Platform/AppChrome.h"
#include "Platform/UpdateChecker.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Keeps the app's view of software updates for the menu and the About pane: whether a check can
// run, whether a found update waits for the user, and why the last check failed. Checks read the
// configured update feed; without one, updates come from the system's package manager. Also
// records the update events the first time a new version starts. Main thread.
class UpdaterService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool pendingUpdateAvailable READ pendingUpdateAvailable NOTIFY pendingUpdateAvailableChanged)
    Q_PROPERTY(QString statusMessage READ statusMessageText NOTIFY statusMessageChanged)
public:
    // Shows a plain message (title, text); tests replace it.
    using MessagePresenter = std::function<void(const QString& title, const QString& text)>;

    // checker: none when no update feed is configured.
    UpdaterService(AppChrome& chrome, std::unique_ptr<UpdateChecker> checker,
                   MessagePresenter showMessage = systemMessagePresenter(), QObject* parent = nullptr);
    ~UpdaterService() override;

    // The checker for the configured feed (QUILLSHOT_UPDATE_FEED), or none.
    static std::unique_ptr<UpdateChecker> defaultChecker();
    static MessagePresenter systemMessagePresenter();
    // A feed address is usable when it is not blank.
    static bool hasValidUpdateConfig(const QString& feed);

    void checkForUpdates();

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    bool pendingUpdateAvailable() const { return m_pendingUpdateAvailable; }
    std::optional<QString> statusMessage() const { return m_statusMessage; }
    QString statusMessageText() const { return m_statusMessage.value_or(QString()); }

    // The update channels besides the default that may be offered: "beta" while the user wants
    // beta updates.
    QStringList allowedChannels() const;

    static QString packageManagerMessage();

Q_SIGNALS:
    void canCheckForUpdatesChanged();
    void pendingUpdateAvailableChanged();
    void statusMessageChanged();

private:
    void handleCycleFinished(const std::optional<UpdateChecker::CycleError>& error);
    void setCanCheckForUpdates(bool value);
    void setPendingUpdateAvailable(bool value);
    void setStatusMessage(const std::optional<QString>& value);
    void trackPostInstallIfNeeded();

    AppChrome& m_chrome;
    std::unique_ptr<UpdateChecker> m_checker;
    MessagePresenter m_showMessage;
    bool m_canCheckForUpdates = false;
    bool m_pendingUpdateAvailable = false;
    std::optional<QString> m_statusMessage;
    std::optional<AppChrome::ActivationPolicy> m_policyBeforeCheck;
};
