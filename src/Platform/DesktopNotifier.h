#pragma once

#include <QString>

// Shows short notices in the desktop's notification area.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;

    // Shows a notice titled title with the body text and the desktop's default sound, without
    // waiting. A later notice with the same identifier takes the place of the earlier one. Shown
    // only when the desktop allows it; every failure is ignored.
    virtual void show(const QString& identifier, const QString& title, const QString& body) = 0;
};
