/*
 * Finds trayer's panel and the app's windows by reading the X window tree through xwininfo, once
 * per call. panelWindows keeps the lines nested under the panel. The queries match the class
 * strings against those lines or the whole tree, and ask xwininfo again about single windows by
 * their id.
 */
#include "support/TrayWindows.h"

#include "support/Xwininfo.h"

#include <QStringList>

#include <algorithm>

namespace {

const QString panelClass = QStringLiteral("(\"panel\" \"trayer\")");
const QString appClass = QStringLiteral("(\"quillshot\"");

QStringList tree(const QString& display)
{
    return Xwininfo::lines({QStringLiteral("-root"), QStringLiteral("-tree")}, display);
}

// The lines of the windows inside trayer's panel.
QStringList panelWindows(const QStringList& all)
{
    QStringList inside;
    qsizetype panelIndent = -1;
    for (const QString& line : all) {
        // Nesting in the tree shows only as leading spaces, so depth is their count; an empty line
        // has depth 0 and closes the panel.
        const qsizetype indent = line.size() - line.trimmed().size();
        if (line.contains(panelClass)) {
            panelIndent = indent;
        } else if (panelIndent >= 0 && indent > panelIndent) {
            inside.append(line);
        } else {
            // A line no deeper than the panel ends it, so later windows at the panel's level are
            // not counted as inside.
            panelIndent = -1;
        }
    }
    return inside;
}

} // namespace

bool TrayWindows::hasPanel(const QString& display)
{
    const QStringList all = tree(display);
    return std::any_of(all.begin(), all.end(), [](const QString& line) { return line.contains(panelClass); });
}

bool TrayWindows::appIconDocked(const QString& display)
{
    const QStringList inPanel = panelWindows(tree(display));
    return std::any_of(inPanel.begin(), inPanel.end(),
                       [](const QString& line) { return line.contains(appClass); });
}

bool TrayWindows::standInWindowShown(const QString& display)
{
    const QStringList all = tree(display);
    const QStringList inPanel = panelWindows(all);
    for (const QString& line : all) {
        // The app's title must come with its class, and the copy inside the panel is skipped, so
        // only a window outside the tray counts.
        if (!line.contains(QStringLiteral("\"Quillshot\": ") + appClass) || inPanel.contains(line)) {
            continue;
        }
        const QString id = line.trimmed().section(QLatin1Char(' '), 0, 0);
        const QStringList info = Xwininfo::lines({QStringLiteral("-id"), id}, display);
        if (info.join(QLatin1Char('\n')).contains(QStringLiteral("Map State: IsViewable"))) {
            return true;
        }
    }
    return false;
}

std::optional<QPoint> TrayWindows::appIconCenter(const QString& display)
{
    for (const QString& line : panelWindows(tree(display))) {
        if (!line.contains(appClass)) {
            continue;
        }
        const QString id = line.trimmed().section(QLatin1Char(' '), 0, 0);
        const QRect icon = Xwininfo::clientArea({QStringLiteral("-id"), id}, display);
        // An area that is empty or has a negative corner gives no point, so callers try again
        // later; a 24 by 24 icon at (100, 4) gives (112, 16).
        if (icon.x() >= 0 && icon.y() >= 0 && !icon.isEmpty()) {
            return QPoint(icon.x() + icon.width() / 2, icon.y() + icon.height() / 2);
        }
    }
    return std::nullopt;
}
