/*
 * Runs xwininfo on a given display and parses its report; clientArea reads the absolute corner and
 * the size from what lines returns.
 */
#include "support/Xwininfo.h"

#include <QProcess>

QStringList Xwininfo::lines(const QStringList& arguments, const QString& display)
{
    QProcess xwininfo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    xwininfo.setProcessEnvironment(environment);
    xwininfo.start(QStringLiteral("xwininfo"), arguments);
    if (!xwininfo.waitForFinished(10000) || xwininfo.exitCode() != 0) {
        return {};
    }
    // When the output ends in a newline, the split keeps a trailing empty element.
    return QString::fromUtf8(xwininfo.readAllStandardOutput()).split(QLatin1Char('\n'));
}

QRect Xwininfo::clientArea(const QStringList& window, const QString& display)
{
    QRect area;
    for (const QString& line : lines(window, display)) {
        // The key is the text before the first colon and the value what follows, so "Absolute
        // upper-left X:  12" moves the left edge to 12. Other keys, such as the relative corner,
        // are skipped.
        const QString key = line.section(QLatin1Char(':'), 0, 0).trimmed();
        const int value = line.section(QLatin1Char(':'), 1).trimmed().toInt();
        if (key == QLatin1String("Absolute upper-left X")) {
            area.moveLeft(value);
        } else if (key == QLatin1String("Absolute upper-left Y")) {
            area.moveTop(value);
        } else if (key == QLatin1String("Width")) {
            area.setWidth(value);
        } else if (key == QLatin1String("Height")) {
            area.setHeight(value);
        }
    }
    return area;
}
