#pragma once

#include <QColor>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <functional>

#include "Views/Markup/HexFieldAccessoryView.h"
#include <QColorDialog>
class QWidget;

// The one colour panel of the process, shared by every colour chip of the editor: a tool window
// with a colour picker and a hex field, placed over the editor. Only the chip that opened it last
// hears its colours. Main thread only.
class MarkupColorPanelCoordinator : public QObject {
    Q_OBJECT
public:
    static MarkupColorPanelCoordinator& shared();

    // Opens the panel on a colour for one chip; the initial colour itself is not echoed back.
    void present(const QColor& initialColor, std::function<void(const QColor&)> apply);
    // Forgets the chip and closes the panel.
    void reset();

    // The panel and its parts; none before the first present.
    QWidget* panel() const { return m_panel; }
    QColorDialog* picker() const { return m_picker; }
    HexFieldAccessoryView* hexAccessory() const { return m_hexAccessory; }

    // Where a panel of that size goes: centred on the anchor, then kept inside the bounds.
    static QPoint placement(const QRect& anchor, const QRect& bounds, const QSize& panelSize);

private:
    MarkupColorPanelCoordinator() = default;

    void configurePanel();
    void colorChanged(const QColor& color);
    void commitHex(const QColor& color);
    void setPanelColor(const QColor& color);
    void centerOnEditorWindow();

    std::function<void(const QColor&)> m_activeApply;
    QPointer<QWidget> m_panel;
    QPointer<QColorDialog> m_picker;
    QPointer<HexFieldAccessoryView> m_hexAccessory;
    bool m_suppressNextChange = false;
};
