#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// Opens a file, folder or web address with the desktop's default application through xdg-open,
// and says when that failed: no application for that kind of thing, or nothing at that path.
// QDesktopServices cannot tell: it only reports whether xdg-open itself started.
namespace DesktopOpener {

// Why opening failed, in words for an alert.
using Failed = std::function<void(const QString& reason)>;

// Returns at once. `failed` runs later on the main thread, at most once; an opener that is still
// running after a few seconds has found its application, and is not waited for any longer.
void open(const QUrl& url, Failed failed);

// The reason for an xdg-open exit status.
QString reasonForExit(int exitCode);

} // namespace DesktopOpener
