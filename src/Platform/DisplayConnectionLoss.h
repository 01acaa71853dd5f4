#pragma once

#include <functional>

// The X server can go away under the app: a session that ends without asking its programs (a plain
// window manager's exit ends the server), or a server that crashes. Qt and Xlib answer a broken
// connection with exit(1) from inside the event loop, which destroys the process's static objects
// while other threads still use them (a crash) and saves nothing that is in memory. Both say so
// with a warning first: that is where this takes over.
//
// The handler runs on the main thread, in place of that exit, and must end the process itself (it
// must not return, nor run the event loop again, which would only meet the broken connection).
// Another thread that meets the broken connection waits for that end.
namespace DisplayConnectionLoss {

// Once, after the application object exists; a later call replaces the handler (at the end of a
// quit, say, when there is nothing left to keep).
void install(std::function<void()> handler);

} // namespace DisplayConnectionLoss
