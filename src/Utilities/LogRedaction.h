#pragma once

#include <QString>

// Removes secrets and personal data from a log message before it leaves the process: keyed
// secrets, dotted tokens, e-mail and IP addresses, long opaque runs and paths under user folders.
// A home folder, the user's own wherever it is, reads "~" instead: the path under it stays whole,
// so the log can name the folder and the file a message is about.
// Pure and safe on any thread; the expressions are compiled once.
namespace LogRedaction {
QString redact(const QString& text);
} // namespace LogRedaction
