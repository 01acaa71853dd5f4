#pragma once

#include <QWidget>

class MiddleElidedLabel;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QSlider;
class SettingsView;
class ToggleSwitch;

// The General pane: the screenshot settings (save folder, image format and JPEG quality, what
// follows a capture) and the System section (launch at login, the screen-capture access row,
// the way to the Recording pane and to the onboarding). Every control writes its setting at once.
class GeneralSettingsForm : public QWidget {
    Q_OBJECT
public:
    explicit GeneralSettingsForm(SettingsView& view, QWidget* parent = nullptr);

    // The quality label's text: the quality as a whole percentage, cut toward zero ("90%").
    static QString qualityText(double quality);
    // The slider's position (1…10) for a stored quality, and the quality a position stores.
    static int qualityStep(double quality);
    static double qualityForStep(int step);

    // Runs the folder chooser and stores the chosen folder as the save folder.
    void chooseSaveFolder();

private:
    void buildScreenshotSections();
    void buildSystemSection();
    void showSettings();
    void showPermission();

    SettingsView& m_view;
    MiddleElidedLabel* m_savePath = nullptr;
    QButtonGroup* m_format = nullptr;
    QWidget* m_qualityRow = nullptr;
    QSlider* m_quality = nullptr;
    QLabel* m_qualityLabel = nullptr;
    ToggleSwitch* m_launchAtLogin = nullptr;
    QLabel* m_permissionSymbol = nullptr;
    QAbstractButton* m_relaunchApp = nullptr;
    QAbstractButton* m_grantAccess = nullptr;
};
