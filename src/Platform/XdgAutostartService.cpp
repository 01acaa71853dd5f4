/*
 * Turns the app's XDG autostart entry on and off by writing or removing a desktop file at
 * m_entryPath, and reads it back with a small line parser. isEnabled looks only at two keys of the
 * [Desktop Entry] group. setEnabled creates the folder and writes entryText through QSaveFile when
 * turning on, and removes the file, or a link left at its path, when turning off. Errors come back
 * as readable text, success as nullopt.
 */
#include "Platform/XdgAutostartService.h"

#include "Platform/UserFileMode.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// The value of a key of the [Desktop Entry] group, as written (no locale variants).
std::optional<QString> entryValue(const QByteArray& text, const QString& key)
{
    // Lines before any group header are skipped, a later group ends the entry, and the first
    // matching key wins: " Hidden = true " gives key Hidden and value true, while
    // "Hidden[de]=true" does not match Hidden.
    bool inEntry = false;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // equals > 0 rejects a line that begins with '=', since it has no key.
        if (equals > 0 && line.left(equals).trimmed() == key) {
            return line.mid(equals + 1).trimmed();
        }
    }
    return std::nullopt;
}

} // namespace

XdgAutostartService::XdgAutostartService()
    : XdgAutostartService(standardEntryPath())
{
}

XdgAutostartService::XdgAutostartService(QString entryPath)
    : m_entryPath(std::move(entryPath))
{
}

QString XdgAutostartService::standardEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/quillshot.desktop");
}

QByteArray XdgAutostartService::entryText()
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillshot\n"
           "Comment=Screenshots and screen recordings from the system tray\n"
           "Exec=quillshot --background\n"
           "Icon=quillshot\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool XdgAutostartService::isEnabled() const
{
    QFile file(m_entryPath);
    // A folder, a missing file or an unreadable one at the path counts as disabled.
    if (!QFileInfo(m_entryPath).isFile() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = file.readAll();
    const auto isFalse = [](const std::optional<QString>& value) {
        return value && value->compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
    };
    const auto isTrue = [](const std::optional<QString>& value) {
        return value && value->compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    };
    // Each test needs an explicit word: a missing key or a value such as 0 leaves the entry
    // enabled, and "Hidden=TRUE" disables it because the compare ignores case.
    return !isTrue(entryValue(text, QStringLiteral("Hidden"))) &&
           !isFalse(entryValue(text, QStringLiteral("X-GNOME-Autostart-enabled")));
}

std::optional<QString> XdgAutostartService::setEnabled(bool enabled)
{
    const QFileInfo entry(m_entryPath);
    if (!enabled) {
        // exists() follows links, so isSymLink keeps a link whose target is gone on the path to
        // removal.
        if (!entry.exists() && !entry.isSymLink()) {
            return std::nullopt;
        }
        QFile file(m_entryPath);
        // A folder is refused before remove() is tried, and the message names that case instead of
        // a file error.
        if (entry.isDir() || !file.remove()) {
            return QStringLiteral("Could not remove the autostart entry %1: %2")
                .arg(m_entryPath, entry.isDir() ? QStringLiteral("it is a folder") : file.errorString());
        }
        return std::nullopt;
    }

    if (!UserFileMode::makeFolders(entry.absolutePath())) {
        return QStringLiteral("Could not create the autostart folder %1").arg(entry.absolutePath());
    }
    // QSaveFile writes to a temporary file and only replaces the entry on commit.
    QSaveFile file(m_entryPath);
    if (!file.open(QIODevice::WriteOnly)) {
        return QStringLiteral("Could not write the autostart entry %1: %2")
            .arg(m_entryPath, file.errorString());
    }
    UserFileMode::applyIfNew(file);
    file.write(entryText());
    // If commit fails, any earlier entry stays as it was.
    if (!file.commit()) {
        return QStringLiteral("Could not write the autostart entry %1: %2")
            .arg(m_entryPath, file.errorString());
    }
    return std::nullopt;
}
