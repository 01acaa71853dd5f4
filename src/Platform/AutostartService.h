#pragma once

#include <QString>

#include <memory>
#include <optional>

// Whether the desktop starts Quillshot when the user logs in. The onboarding and the settings
// window both go through the process's one instance.
class AutostartService {
public:
    virtual ~AutostartService() = default;

    virtual bool isEnabled() const = 0;
    // Turns starting at login on or off; on failure the text of what went wrong, and the state is
    // whatever isEnabled() says.
    [[nodiscard]] virtual std::optional<QString> setEnabled(bool enabled) = 0;

    // The process's instance: the XDG autostart entry unless a test replaced it.
    static AutostartService& standard();
    // Replaces the process's instance; returns the previous one.
    static std::unique_ptr<AutostartService> setStandard(std::unique_ptr<AutostartService> service);
};
