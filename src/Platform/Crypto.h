#pragma once

#include <QByteArray>

// Digests and randomness for the account library's proofs and verifiers (OpenSSL underneath).
namespace Crypto {
// Bytes from the system's secure random source. A failing source stops the process: nothing
// that needs these bytes can go on safely without them.
QByteArray randomBytes(int count);
QByteArray sha256(const QByteArray& data);
} // namespace Crypto
