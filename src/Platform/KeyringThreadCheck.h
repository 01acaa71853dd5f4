#pragma once

#include <QString>

#include <functional>

// A keyring call is a blocking D-Bus round trip, which a slow or stuck daemon can hold for the
// bus's 25-second timeout: the main thread must never make one, nor wait for one that another
// thread makes (by taking a lock that keyring work holds across its calls). The keyring stores
// report each call here, and such locks each wait; with a handler set (tests) or
// QUILLSHOT_FAIL_MAIN_THREAD_KEYRING=1 in the environment (the app under the screen tests), one
// made on the main thread is a failure: the handler is called, or the process ends at once with a
// line on standard error.
namespace KeyringThreadCheck {
using Handler = std::function<void(const QString& operation)>;

// Called by the keyring stores at each call.
void noteCall(const char* operation);
// Called before taking a lock that keyring work holds across its calls; the handler is told
// "wait for " and what.
void noteWait(const char* what);
// Returns the previous handler; an empty one goes back to the environment's choice.
Handler setHandler(Handler handler);
bool isMainThread();
} // namespace KeyringThreadCheck
