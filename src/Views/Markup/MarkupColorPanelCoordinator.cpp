/*
 * Builds one colour panel on first use and keeps it for the life of the process: a tool window
 * that holds a button-less, non-native QColorDialog and a hex field. present() stores the caller's
 * apply callback, loads the initial colour into the picker and the field, and centres the panel on
 * an editor window. A colour picked in the dialog goes through colorChanged to the callback and
 * the hex field. A committed hex value goes through commitHex to the picker, the callback and the
 * field. setPanelColor raises m_suppressNextChange around the picker update, so the
 * currentColorChanged signal it sets off never reaches the callback.
 */
#include "Views/Markup/MarkupColorPanelCoordinator.h"

#include "Views/Markup/HexFieldAccessoryView.h"

#include <QApplication>
#include <QColorDialog>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

MarkupColorPanelCoordinator& MarkupColorPanelCoordinator::shared()
{
    // Never deleted, so the coordinator and its connections last until the process ends.
    static MarkupColorPanelCoordinator* instance = new MarkupColorPanelCoordinator;
    return *instance;
}

void MarkupColorPanelCoordinator::configurePanel()
{
    // Only the first call builds anything; later calls reuse the same panel and its parts.
    if (m_panel) {
        return;
    }
    auto* panel = new QWidget(nullptr, Qt::Tool);
    panel->setObjectName(QStringLiteral("MarkupColorPanel"));
    panel->setWindowTitle(QStringLiteral("Colors"));
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* picker = new QColorDialog(panel);
    // The Widget flag turns the dialog into a plain child that sits inside the panel's layout
    // instead of opening a window of its own.
    picker->setWindowFlags(Qt::Widget);
    picker->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    layout->addWidget(picker);
    auto* hex = new HexFieldAccessoryView(panel);
    layout->addWidget(hex, 0, Qt::AlignLeft);
    // A dialog stays hidden until it is shown, even inside a layout.
    picker->show();
    connect(picker, &QColorDialog::currentColorChanged, this, &MarkupColorPanelCoordinator::colorChanged);
    hex->onCommit = [this](const QColor& color) { commitHex(color); };
    panel->adjustSize();
    m_panel = panel;
    m_picker = picker;
    m_hexAccessory = hex;
}

void MarkupColorPanelCoordinator::present(const QColor& initialColor,
                                          std::function<void(const QColor&)> apply)
{
    configurePanel();
    m_activeApply = std::move(apply);
    setPanelColor(initialColor);
    m_hexAccessory->setColor(initialColor);
    m_panel->adjustSize();
    centerOnEditorWindow();
    m_panel->show();
    m_panel->raise();
}

void MarkupColorPanelCoordinator::reset()
{
    m_activeApply = nullptr;
    if (m_panel && m_panel->isVisible()) {
        m_panel->hide();
    }
}

void MarkupColorPanelCoordinator::setPanelColor(const QColor& color)
{
    m_suppressNextChange = true;
    m_picker->setCurrentColor(color);
    m_suppressNextChange = false;
}

void MarkupColorPanelCoordinator::colorChanged(const QColor& color)
{
    if (m_suppressNextChange) {
        return;
    }
    const QColor rgb = color.toRgb();
    if (m_activeApply) {
        m_activeApply(rgb);
    }
    if (m_hexAccessory) {
        m_hexAccessory->setColor(rgb);
    }
}

void MarkupColorPanelCoordinator::commitHex(const QColor& color)
{
    setPanelColor(color);
    if (m_activeApply) {
        m_activeApply(color);
    }
    if (m_hexAccessory) {
        m_hexAccessory->setColor(color);
    }
}

QPoint MarkupColorPanelCoordinator::placement(const QRect& anchor, const QRect& bounds,
                                              const QSize& panelSize)
{
    const QRectF area(bounds);
    const QPointF middle = QRectF(anchor).center();
    double x = std::round(middle.x() - panelSize.width() / 2.0);
    // Clamps x to the bounds, e.g. anchor centre 1800, panel width 400, bounds 0–1920: 1600 is cut
    // to 1520. When the panel is wider than the bounds, the max wins and the panel sits at the
    // left edge.
    x = std::max(std::min(x, area.right() - panelSize.width()), area.left());
    double y = std::round(middle.y() - panelSize.height() / 2.0);
    y = std::max(std::min(y, area.bottom() - panelSize.height()), area.top());
    return QPoint(int(x), int(y));
}

void MarkupColorPanelCoordinator::centerOnEditorWindow()
{
    QWidget* anchor = QApplication::activeWindow();
    if (!anchor || anchor == m_panel) {
        anchor = nullptr;
        // Without a usable active window, the first visible normal top-level window other than the
        // panel becomes the anchor.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != m_panel && window->isVisible() && window->windowType() == Qt::Window) {
                anchor = window;
                break;
            }
        }
    }
    if (!anchor) {
        return;
    }
    QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    const QRect bounds = screen ? screen->availableGeometry() : anchor->frameGeometry();
    // Before the first show, the frame geometry can be smaller than the panel's size hint.
    const QSize size = m_panel->frameGeometry().size().expandedTo(m_panel->sizeHint());
    m_panel->move(placement(anchor->frameGeometry(), bounds, size));
}
