#pragma once

#include <QString>

// Where a launch goes: into the app, or to sign-in first.
enum class LaunchRoute { app, signIn };

// "app" or "sign_in".
QString rawValue(LaunchRoute route);
