#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class PermissionRow;
class PermissionService;
class ProminentButton;
class QLabel;
class QVBoxLayout;
class ToggleSwitch;

// The permissions step's screen: Screen Recording and Microphone rows, the start-at-login switch
// and a footer that leads on. It follows the permission service as it changes; what each press
// does is its owner's.
class PermissionsStepView : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> requestScreenRecording;
        std::function<void()> requestMicrophone;
        // The switch moved to this position.
        std::function<void(bool)> launchAtLoginChanged;
        std::function<void()> relaunch;
        std::function<void()> continueToDemo;
    };

    enum class FooterAction { grantScreenRecording, relaunch, continueToDemo };
    struct Footer {
        QString title;
        std::optional<QString> helper;
        FooterAction action;
    };
    // What the footer offers for the screen-capture state.
    static Footer footerFor(bool hasScreenCapturePermission, bool needsRelaunch);

    PermissionsStepView(PermissionService& permissions, bool launchAtLogin, Actions actions,
                        QWidget* parent = nullptr);

    // Moves the switch without reporting it.
    void showLaunchAtLogin(bool enabled);

    PermissionRow* screenRecordingRow() const { return m_screenRow; }
    PermissionRow* microphoneRow() const { return m_microphoneRow; }
    ToggleSwitch* launchAtLoginSwitch() const { return m_switch; }
    ProminentButton* footerButton() const { return m_footerButton; }
    // Null when the footer has no helper text.
    QLabel* footerHelper() const { return m_footerHelper; }

private:
    QWidget* buildLaunchAtLoginRow();
    void showFooter();

    QPointer<PermissionService> m_permissions;
    Actions m_actions;
    PermissionRow* m_screenRow = nullptr;
    PermissionRow* m_microphoneRow = nullptr;
    ToggleSwitch* m_switch = nullptr;
    QWidget* m_footer = nullptr;
    QVBoxLayout* m_footerLayout = nullptr;
    QWidget* m_footerContent = nullptr;
    ProminentButton* m_footerButton = nullptr;
    QLabel* m_footerHelper = nullptr;
};
