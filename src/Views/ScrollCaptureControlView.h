#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;
class ScrollCaptureService;

// The bar a scrolling capture is worked with: Start, the hint, the frame count, Done and
// Cancel. It only calls the service and polls its state; the service owns all capture logic and
// may be gone at any time. Main thread only.
class ScrollCaptureControlView : public QWidget {
    Q_OBJECT
public:
    ScrollCaptureControlView(const QRect& frame, ScrollCaptureService* service, QWidget* parent = nullptr);
    ~ScrollCaptureControlView() override;

    // Called after Start changed the texts, so the owner can refit the panel.
    std::function<void()> onContentSizeChange;

    QPushButton* startButton() const { return m_startButton; }
    QPushButton* doneButton() const { return m_doneButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QLabel* frameCountLabel() const { return m_frameCountLabel; }
    QLabel* hintLabel() const { return m_hintLabel; }
    bool isPolling() const { return m_pollTimer != nullptr; }

    // "1 frame", otherwise "N frames".
    static QString frameCountText(int count);

    static constexpr int pollIntervalMs = 200;

private:
    void setupViews();
    void startTapped();
    void doneTapped();
    void cancelTapped();
    void tick();
    void stopPolling();
    // "Capturing…" and the hint to scroll by hand.
    void showManualStatus();

    QPointer<ScrollCaptureService> m_service;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_doneButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QLabel* m_frameCountLabel = nullptr;
    QLabel* m_hintLabel = nullptr;
    QTimer* m_pollTimer = nullptr;
    // Start reads "Auto-scrolling…".
    bool m_autoScrollingShown = false;
};
