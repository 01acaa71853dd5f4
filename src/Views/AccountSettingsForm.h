#pragma once

#include "Services/SignInResult.h"
#include "VeldaneAccount/OAuthDriver.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class MiddleElidedLabel;
class QFormLayout;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class SettingsView;
class ToggleSwitch;

// The Account pane: who is signed in and the ways in and out, the account page, the Veldane
// account hub, cloud sync with the storage figures, the second backup folder, and the reset of
// local data. Which rows show follows the session, the sync engine and the settings as they
// change.
class AccountSettingsForm : public QWidget {
    Q_OBJECT
public:
    using ProviderHint = OAuthDriver::ProviderHint;

    explicit AccountSettingsForm(SettingsView& view, QWidget* parent = nullptr);
    ~AccountSettingsForm() override;

    // "1 screenshot", "0 screenshots", "2 screenshots".
    static QString screenshotCountText(qint64 count);
    // How full the storage bar is, 0 to 1: used of the limit, a limit below 1 counting as 1.
    static double storageFraction(qint64 used, qint64 limit);
    // How long ago, as a duration that keeps itself current: "12 sec", "3 min, 5 sec", "2 hr, 4 min",
    // "3 days, 1 hr".
    static QString relativeDuration(qint64 seconds);

    bool accountIsSubmitting() const { return m_isSubmitting; }
    const std::optional<QString>& accountStatusMessage() const { return m_statusMessage; }
    // The reset confirmation while it is up.
    QMessageBox* resetConfirmation() const { return m_resetConfirmation; }

    void signInFromSettings(std::optional<ProviderHint> provider);
    void signOut();
    void confirmReset();
    void chooseBackupFolder();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildAccountSection();
    void buildCloudSyncSection();
    void buildLocalBackupSection();
    void rebuildProviderButtons();
    void setSubmitting(bool value);
    void setStatusMessage(std::optional<QString> value);
    // Which rows and sections show, and what they say.
    void showState();
    void showSync();
    void showBackup();
    // The last sync and the age of figures that could not be updated, kept current.
    void showAges();
    void refreshStorageIfSyncing();
    bool isSignedIn() const;

    SettingsView& m_view;
    bool m_isSubmitting = false;
    std::optional<QString> m_statusMessage;
    bool m_providerRowInView = false;
    QPointer<QMessageBox> m_resetConfirmation;

    QFormLayout* m_account = nullptr;
    QLabel* m_email = nullptr;
    QPushButton* m_signOut = nullptr;
    QWidget* m_providerRow = nullptr;
    QPointer<QWidget> m_providerButtons;
    QLabel* m_signInCaption = nullptr;
    QLabel* m_status = nullptr;
    QList<QWidget*> m_accountLinks;
    QPushButton* m_reset = nullptr;
    QGroupBox* m_hubSection = nullptr;
    QGroupBox* m_syncSection = nullptr;
    QGroupBox* m_backupSection = nullptr;

    ToggleSwitch* m_syncSwitch = nullptr;
    QWidget* m_syncDetails = nullptr;
    QLabel* m_storageUsed = nullptr;
    QLabel* m_screenshotCount = nullptr;
    QProgressBar* m_storageBar = nullptr;
    QLabel* m_storageNote = nullptr;
    QWidget* m_syncingRow = nullptr;
    QLabel* m_syncError = nullptr;
    QLabel* m_lastSync = nullptr;
    QTimer* m_lastSyncTicker = nullptr;

    ToggleSwitch* m_backupSwitch = nullptr;
    QWidget* m_backupDetails = nullptr;
    MiddleElidedLabel* m_backupPath = nullptr;
};
