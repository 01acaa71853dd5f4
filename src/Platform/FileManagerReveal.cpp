#include "Platform/FileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");

void openFolder(const QUrl& fileURL)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(fileURL.toLocalFile()).absolutePath()));
}

} // namespace

namespace FileManagerReveal {

void reveal(const QUrl& fileURL)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(fileURL);
        return;
    }
    // Asked without waiting: a bus with no file manager on it answers at once with an error
    // (nothing registered, nothing to activate), and the folder opens instead.
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/FileManager1"), kService, QStringLiteral("ShowItems"));
    call << QStringList{fileURL.toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [fileURL](QDBusPendingCallWatcher* finished) {
                         if (finished->isError()) {
                             openFolder(fileURL);
                         }
                         finished->deleteLater();
                     });
}

} // namespace FileManagerReveal
