#pragma once

#include <QUrl>

// Which addresses a sign-in may travel over: https anywhere, plain http only to this machine
// (127.0.0.0/8, ::1, localhost), where nothing crosses a network. An address with a user part
// is never acceptable: it would carry a credential in the clear.
namespace SecureAddress {
bool isAcceptable(const QUrl& url);
// The address names this machine.
bool isLoopback(const QUrl& url);
} // namespace SecureAddress
