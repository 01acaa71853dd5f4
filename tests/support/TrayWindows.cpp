#include "support/TrayWindows.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>

namespace {

const QString panelClass = QStringLiteral("(\"panel\" \"trayer\")");
const QString appClass = QStringLiteral("(\"quillshot\"");

QStringList xwininfo(const QStringList& arguments, const QString& display)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xwininfo"), arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'));
}

QStringList tree(const QString& display)
{
    return xwininfo({QStringLiteral("-root"), QStringLiteral("-tree")}, display);
}

// The lines of the windows inside trayer's panel.
QStringList panelWindows(const QStringList& all)
{
    QStringList inside;
    qsizetype panelIndent = -1;
    for (const QString& line : all) {
        const qsizetype indent = line.size() - line.trimmed().size();
        if (line.contains(panelClass)) {
            panelIndent = indent;
        } else if (panelIndent >= 0 && indent > panelIndent) {
            inside.append(line);
        } else {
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
        if (!line.contains(QStringLiteral("\"Quillshot\": ") + appClass) || inPanel.contains(line)) {
            continue;
        }
        const QString id = line.trimmed().section(QLatin1Char(' '), 0, 0);
        const QStringList info = xwininfo({QStringLiteral("-id"), id}, display);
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
        int x = -1;
        int y = -1;
        int width = 0;
        int height = 0;
        for (const QString& info : xwininfo({QStringLiteral("-id"), id}, display)) {
            const QString value = info.section(QLatin1Char(':'), 1).trimmed();
            if (info.contains(QStringLiteral("Absolute upper-left X"))) {
                x = value.toInt();
            } else if (info.contains(QStringLiteral("Absolute upper-left Y"))) {
                y = value.toInt();
            } else if (info.trimmed().startsWith(QStringLiteral("Width:"))) {
                width = value.toInt();
            } else if (info.trimmed().startsWith(QStringLiteral("Height:"))) {
                height = value.toInt();
            }
        }
        if (x >= 0 && y >= 0 && width > 0 && height > 0) {
            return QPoint(x + width / 2, y + height / 2);
        }
    }
    return std::nullopt;
}
