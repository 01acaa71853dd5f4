/*
 * Holds the process-wide AutostartService, an XDG autostart service created on first use, and lets
 * it be swapped.
 */
#include "Platform/AutostartService.h"

#include "Platform/XdgAutostartService.h"

namespace {

std::unique_ptr<AutostartService>& current()
{
    static std::unique_ptr<AutostartService> instance = std::make_unique<XdgAutostartService>();
    return instance;
}

} // namespace

AutostartService& AutostartService::standard()
{
    return *current();
}

std::unique_ptr<AutostartService> AutostartService::setStandard(std::unique_ptr<AutostartService> service)
{
    // The caller takes ownership of the old instance; references got from standard() before the
    // swap still refer to it.
    return std::exchange(current(), std::move(service));
}
