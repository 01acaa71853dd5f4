#include "Platform/PopupUncoverWatch.h"

#include "Platform/X11PopupUncoverWatch.h"

#include <QGuiApplication>

namespace {

// Off X11 no popup can be watched: every wait is the caller's own.
class BlindPopupUncoverWatch final : public PopupUncoverWatch {
public:
    void watch(quintptr) override {}
    bool afterUncovered(std::chrono::milliseconds, std::function<void(Outcome)>) override { return false; }
};

} // namespace

std::unique_ptr<PopupUncoverWatch> PopupUncoverWatch::create()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        return std::make_unique<X11PopupUncoverWatch>();
    }
    return std::make_unique<BlindPopupUncoverWatch>();
}
