#pragma once

#include <QString>

#include <functional>

// A keyring call is a blocking D-Bus round trip, which a slow or stuck daemon can hold for the
// bus's 25-second timeout: the main thread must never make one. The keyring stores report each
// call here; with a handler set (tests) or QUILLSHOT_FAIL_MAIN_THREAD_KEYRING=1 in the environment
// (the app under the screen tests), one made on the main thread is a failure: the handler is
// called, or the process ends at once with a line on standard error.
namespace KeyringThreadCheck {
using Handler = std::function<void(const QString& operation)>;

// Called by the keyring stores at each call.
void noteCall(const char* operation);
// Returns the previous handler; an empty one goes back to the environment's choice.
Handler setHandler(Handler handler);
bool isMainThread();
} // namespace KeyringThreadCheck
