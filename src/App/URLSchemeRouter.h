#pragma once

#include <QUrl>

// The app's URL scheme, "quillshot:". Its one use is the browser's return from sign-in.
namespace URLSchemeRouter {
inline constexpr char scheme[] = "quillshot";
// A "quillshot" URL whose host is "auth", "auth-callback" or "signed-in"; scheme and host are
// compared without regard to case. Path and query are not looked at here.
bool isSignInReturn(const QUrl& url);
} // namespace URLSchemeRouter
