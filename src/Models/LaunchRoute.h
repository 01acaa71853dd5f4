#pragma once

// Where a launch goes: into the app, or to sign-in first.
enum class LaunchRoute { app, signIn };
