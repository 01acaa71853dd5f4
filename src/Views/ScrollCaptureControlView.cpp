/*
 * Builds the capture bar's row of controls and drives it from the service. Start asks the service
 * to record, then a 200 ms timer reads the service's state to refresh the frame count and to swap
 * the auto-scrolling text for the manual hint once auto-scrolling ends. Done and Cancel stop the
 * timer before passing the stop or cancel on, and the timer also stops itself once the service is
 * gone or no longer capturing. The service is held through a QPointer, so each button handler and
 * each tick checks it again. onContentSizeChange runs after each change of the texts so the owner
 * can refit.
 */
#include "Views/ScrollCaptureControlView.h"

#include "Services/ScrollCaptureService.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

ScrollCaptureControlView::ScrollCaptureControlView(const QRect& frame, ScrollCaptureService* service,
                                                   QWidget* parent)
    : QWidget(parent)
    , m_service(service)
    , m_startButton(new QPushButton(QStringLiteral("Start"), this))
    , m_doneButton(new QPushButton(QStringLiteral("Done"), this))
    , m_cancelButton(new QPushButton(QStringLiteral("Cancel"), this))
    , m_frameCountLabel(new QLabel(QStringLiteral("0 frames"), this))
    , m_hintLabel(new QLabel(QString(), this))
{
    setGeometry(frame);
    setupViews();
}

ScrollCaptureControlView::~ScrollCaptureControlView()
{
    // Ends any timer Start left running; stopPolling does nothing when there is none.
    stopPolling();
}

QString ScrollCaptureControlView::frameCountText(int count)
{
    // Worked: 1 gives "1 frame", while 0 gives "0 frames" and 3 gives "3 frames"; only exactly 1
    // drops the s.
    return QString::number(count) + QStringLiteral(" frame") + (count == 1 ? QString() : QStringLiteral("s"));
}

void ScrollCaptureControlView::setupViews()
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // WA_StyledBackground lets the style sheet's rounded border paint on this plain QWidget
    // subclass.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("ScrollCaptureControlView { border-radius: 10px; }"));

    for (QPushButton* button : {m_startButton, m_doneButton, m_cancelButton}) {
        // None of the buttons takes focus, so Space or Return cannot press one; Escape still
        // reaches Cancel through its shortcut.
        button->setFocusPolicy(Qt::NoFocus);
    }
    connect(m_startButton, &QPushButton::clicked, this, &ScrollCaptureControlView::startTapped);
    connect(m_doneButton, &QPushButton::clicked, this, &ScrollCaptureControlView::doneTapped);
    connect(m_cancelButton, &QPushButton::clicked, this, &ScrollCaptureControlView::cancelTapped);
    // Escape cancels from the keyboard too, before Start and while frames are taken.
    m_cancelButton->setShortcut(QKeySequence(Qt::Key_Escape));
    // Done stays disabled until Start has begun recording.
    m_doneButton->setEnabled(false);

    QFont countFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    countFont.setPointSize(11);
    m_frameCountLabel->setFont(countFont);
    m_frameCountLabel->setForegroundRole(QPalette::PlaceholderText);
    // Count and hint stay hidden until Start, and the layout skips hidden widgets, so the idle bar
    // holds just Start, Done and Cancel.
    m_frameCountLabel->hide();
    QFont hintFont = font();
    hintFont.setPointSize(11);
    m_hintLabel->setFont(hintFont);
    m_hintLabel->setForegroundRole(QPalette::PlaceholderText);
    m_hintLabel->hide();

    auto* stack = new QHBoxLayout(this);
    stack->setSpacing(8);
    stack->setContentsMargins(14, 8, 14, 8);
    // Left to right on the bar: Start, hint, count, Done, Cancel.
    for (QWidget* item : std::initializer_list<QWidget*>{m_startButton, m_hintLabel, m_frameCountLabel,
                                                         m_doneButton, m_cancelButton}) {
        stack->addWidget(item, 0, Qt::AlignVCenter);
    }
}

void ScrollCaptureControlView::startTapped()
{
    if (!m_service) {
        return;
    }
    m_service->startRecording();
    // The service can be gone once startRecording returns; the QPointer then reads null and the
    // bar keeps its idle texts and buttons.
    if (!m_service) {
        return;
    }
    // Remembered so tick can see auto-scrolling end and switch to the manual hint exactly once.
    m_autoScrollingShown = m_service->isAutoScrolling();
    if (m_autoScrollingShown) {
        m_startButton->setText(QStringLiteral("Auto-scrolling…"));
    } else {
        showManualStatus();
    }
    m_startButton->setEnabled(false);
    m_doneButton->setEnabled(true);
    m_frameCountLabel->setText(frameCountText(0));
    m_frameCountLabel->show();
    if (onContentSizeChange) {
        onContentSizeChange();
    }
    // Any earlier timer is released first, so a repeated Start never leaves two timers ticking.
    stopPolling();
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(pollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &ScrollCaptureControlView::tick);
    m_pollTimer->start();
}

void ScrollCaptureControlView::tick()
{
    if (!m_service) {
        stopPolling();
        return;
    }
    // While capturing, the label follows the service's count every 200 ms; once capturing has
    // ended the timer goes and the texts stay as last set.
    if (m_service->isCapturing()) {
        m_frameCountLabel->setText(frameCountText(m_service->frameCount()));
        if (m_autoScrollingShown && !m_service->isAutoScrolling()) {
            // The user took the pointer over: the run goes on by hand, as a manual one.
            m_autoScrollingShown = false;
            showManualStatus();
            if (onContentSizeChange) {
                onContentSizeChange();
            }
        }
    } else {
        stopPolling();
    }
}

void ScrollCaptureControlView::showManualStatus()
{
    m_startButton->setText(QStringLiteral("Capturing…"));
    m_hintLabel->setText(QStringLiteral("Scroll the page, then click Done"));
    m_hintLabel->show();
}

void ScrollCaptureControlView::doneTapped()
{
    // Polling ends first, whether or not the service still exists.
    stopPolling();
    if (m_service) {
        m_service->stopRecording();
    }
}

void ScrollCaptureControlView::cancelTapped()
{
    stopPolling();
    if (m_service) {
        m_service->cancelCapture();
    }
}

void ScrollCaptureControlView::stopPolling()
{
    if (m_pollTimer) {
        m_pollTimer->stop();
        // deleteLater rather than delete: stopPolling is also called from tick, which runs inside
        // this timer's timeout signal.
        m_pollTimer->deleteLater();
        m_pollTimer = nullptr;
    }
}
