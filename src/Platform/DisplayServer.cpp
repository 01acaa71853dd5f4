/*
 * Keeps the process's one display server in a function-local slot, made the X11 one on first use
 * unless setStandard put another there first.
 */
#include "Platform/DisplayServer.h"

#include "Platform/X11DisplayServer.h"

namespace {

std::unique_ptr<DisplayServer>& slot() {
    static std::unique_ptr<DisplayServer> server;
    return server;
}

} // namespace

DisplayServer& DisplayServer::standard() {
    auto& server = slot();
    if (!server) {
        server = std::make_unique<X11DisplayServer>();
    }
    return *server;
}

std::unique_ptr<DisplayServer> DisplayServer::setStandard(std::unique_ptr<DisplayServer> server) {
    std::swap(slot(), server);
    return server;
}
