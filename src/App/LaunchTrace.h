#pragma once

#include <QString>

// With QUILLSHOT_LAUNCH_TRACE=1 in the environment, the app prints what its launch, reopen, URL
// and single-instance handling did and each finished capture's announcement, one
// "quillshot-trace: " line each on standard output, so a test can drive the real executable and
// see what the running instance made of it. Lines never carry a URL's query, where sign-in codes
// travel.
namespace LaunchTrace {
bool isEnabled();
void line(const QString& text);
} // namespace LaunchTrace
