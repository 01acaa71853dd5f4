/*
 * One shared controller shows one notice at a time: show drops the old pill at once, builds a new
 * one with buildPanel, centres it above bottomInset, fades it in and starts a single-shot timer.
 * When that timer fires it starts the fade-out, and when the fade ends it clears m_panel only if
 * that panel is still the current one. m_dismissTask links the timer to show, so a replacement
 * cancels the pending fade of the notice it replaces.
 */
#include "Views/ClipboardCopyHUDController.h"

#include "Views/MainScreen.h"
#include "Views/PanelFade.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace {

constexpr int kSymbolSize = 13;

// A clipboard with a sheet on it, drawn in white: the desktop's icon themes do not reliably have
// a monochrome one, and the notice must look the same everywhere.
QPixmap clipboardSymbol(qreal ratio)
{
    // Allocated in device pixels and then tagged with the ratio, so it paints at 13 logical pixels
    // and stays sharp on high-density screens.
    QPixmap pixmap(QSize(kSymbolSize, kSymbolSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::white, 1.6);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    // An outlined board first; then, with the brush set, a filled clip across its top edge and two
    // lines for the sheet's text.
    painter.drawRoundedRect(QRectF(1.5, 2.0, 10.0, 10.2), 1.8, 1.8);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(4.0, 0.8, 5.0, 2.6), 1.0, 1.0);
    painter.drawLine(QPointF(4.2, 6.4), QPointF(8.8, 6.4));
    painter.drawLine(QPointF(4.2, 9.0), QPointF(7.6, 9.0));
    return pixmap;
}

} // namespace

ClipboardCopyHUDController& ClipboardCopyHUDController::shared()
{
    static auto* controller = new ClipboardCopyHUDController;
    return *controller;
}

QWidget* ClipboardCopyHUDController::buildPanel(const QString& message) const
{
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                           Qt::BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                                           Qt::WindowTransparentForInput);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setFocusPolicy(Qt::NoFocus);

    auto* container = new QFrame(panel);
    container->setObjectName(QStringLiteral("pill"));
    // The selector names the frame alone, so the dark rounded background does not cascade onto the
    // labels inside it.
    container->setStyleSheet(
        QStringLiteral("#pill { background-color: rgba(0, 0, 0, 199); border-radius: 16px; }"));

    auto* symbol = new QLabel(container);
    symbol->setPixmap(clipboardSymbol(panel->devicePixelRatioF()));
    symbol->setFixedSize(kSymbolSize, kSymbolSize);

    auto* label = new QLabel(message, container);
    QFont font = label->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

    auto* stack = new QHBoxLayout(container);
    stack->setSpacing(8);
    stack->setContentsMargins(14, 8, 16, 8);
    stack->addWidget(symbol, 0, Qt::AlignVCenter);
    stack->addWidget(label, 0, Qt::AlignVCenter);

    auto* outer = new QHBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(container);
    return panel;
}

void ClipboardCopyHUDController::show(const QString& message)
{
    // Deleting the pending timer cancels the previous notice's scheduled fade; once that timer has
    // been deleted the guarded pointer is null and this does nothing.
    delete m_dismissTask;
    if (m_panel) {
        // Hidden and deleted at once rather than faded, so two pills never overlap.
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    QScreen* screen = MainScreen::current();
    if (!screen) {
        return;
    }
    const QRect visible = screen->availableGeometry();

    QWidget* panel = buildPanel(message);
    // Sized from its contents' hint and then fixed, so the position below uses the real width.
    const QSize size = panel->sizeHint();
    panel->setFixedSize(size);
    // With an available area of 0,0 1920×1040 and a pill of 200×34: x = (1920 − 200) / 2 = 860, y
    // = 1040 − 80 − 34 = 926.
    panel->move(visible.x() + (visible.width() - size.width()) / 2,
                visible.y() + visible.height() - bottomInset - size.height());
    panel->setWindowOpacity(0.0);
    panel->show();
    PanelFade::in(panel, m_timings.fadeInMs);
    m_panel = panel;

    auto* task = new QTimer(this);
    task->setSingleShot(true);
    // The panel is captured through a guarded pointer because a later show may delete it before
    // this timer fires.
    connect(task, &QTimer::timeout, this, [this, task, panel = QPointer<QWidget>(panel)] {
        task->deleteLater();
        if (!panel) {
            return;
        }
        // The returned animation's finished signal is the moment to forget the panel.
        QPropertyAnimation* fadeOut = PanelFade::out(panel, m_timings.fadeOutMs);
        connect(fadeOut, &QPropertyAnimation::finished, this, [this, panel] {
            // A newer notice may have replaced this one during the fade; leave it alone.
            if (panel && m_panel == panel) {
                m_panel = nullptr;
            }
        });
    });
    task->start(m_timings.visibleMs);
    m_dismissTask = task;
}
