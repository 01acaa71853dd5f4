#include "Views/SettingsView.h"

SettingsView::SettingsView(SettingsPane pane, Services services, QWidget* parent)
    : QWidget(parent)
    , m_pane(pane)
    , m_services(services) {}

QSize SettingsView::sizeHint() const {
    return {540, 540};
}
