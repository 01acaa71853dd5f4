#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

class FilledButton;
class QLabel;
class QVBoxLayout;

// The demo step's screen: while waiting, how to take a first capture; once one came in, the
// result and a "Finish" button. What the buttons do is its owner's.
class DemoStepView : public QWidget {
    Q_OBJECT
public:
    DemoStepView(const QString& captureShortcut, std::function<void()> onSkip, std::function<void()> onFinish,
                 QWidget* parent = nullptr);

    // The instruction for the shortcut's text.
    static QString instruction(const QString& captureShortcut);

    // Switches to the captured state, with the picture when there is one.
    void showCaptured(const QImage& thumbnail);
    void setCaptureShortcut(const QString& captureShortcut);

    bool isShowingCaptured() const { return m_captured; }
    QLabel* titleLabel() const { return m_title; }
    // Null while waiting.
    QLabel* instructionLabel() const { return m_instruction; }
    // Null unless a picture came with the capture.
    QLabel* thumbnailLabel() const { return m_thumbnail; }
    // "Skip for now" while waiting, "Finish" once captured.
    FilledButton* actionButton() const { return m_button; }

private:
    void build();

    QString m_shortcut;
    std::function<void()> m_onSkip;
    std::function<void()> m_onFinish;
    bool m_captured = false;
    QImage m_image;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_instruction = nullptr;
    QLabel* m_thumbnail = nullptr;
    FilledButton* m_button = nullptr;
};
