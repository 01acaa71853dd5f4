#pragma once

#include <QList>
#include <QString>

#include <optional>

// The ways an account can sign in; in JSON each is its raw text.
enum class VeldaneProvider { password, emailLink, google, apple, passkey };

QString rawValue(VeldaneProvider provider);
std::optional<VeldaneProvider> veldaneProviderFromRawValue(const QString& raw);
// Every case, in declaration order.
QList<VeldaneProvider> allVeldaneProviders();
