/*
 * Runs xdotool as a child process on the test display named by TestEnvironment, setting DISPLAY
 * for each call. output and run are the two ways to call it. The geometry helpers parse output's
 * shell-style text, and clickAt chains a move and a click in one run.
 */
#include "support/Xdotool.h"

#include "support/TestEnvironment.h"

#include <QProcess>

QString Xdotool::output(const QStringList& arguments)
{
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), TestEnvironment::x11Display());
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"), arguments);
    // On timeout the process is killed and briefly waited for, so no xdotool outlives the call,
    // and the result is empty as for a failure.
    if (!xdotool.waitForFinished(10000)) {
        xdotool.kill();
        xdotool.waitForFinished(5000);
        return {};
    }
    return xdotool.exitCode() == 0 ? QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed() : QString();
}

bool Xdotool::run(const QStringList& arguments)
{
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), TestEnvironment::x11Display());
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"), arguments);
    return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
}

QRect Xdotool::windowGeometry(const QString& windowId)
{
    QRect geometry;
    const QString shell = output({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), windowId});
    // Each line is KEY=VALUE. Moving an edge keeps the size and setting a size keeps the edge, so
    // the order of lines does not matter: X=10, Y=20, WIDTH=300, HEIGHT=200 gives a 300 by 200
    // rect at (10, 20). Empty output leaves the rect empty.
    for (const QString& line : shell.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (key == QLatin1String("X")) {
            geometry.moveLeft(value);
        } else if (key == QLatin1String("Y")) {
            geometry.moveTop(value);
        } else if (key == QLatin1String("WIDTH")) {
            geometry.setWidth(value);
        } else if (key == QLatin1String("HEIGHT")) {
            geometry.setHeight(value);
        }
    }
    return geometry;
}

QRect Xdotool::visibleWindowGeometry(const QString& namePattern)
{
    const QString id = output({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                               QStringLiteral("--name"), namePattern})
                           .section(QLatin1Char('\n'), 0, 0)
                           .trimmed();
    // Only the first id that the search prints is used.
    return id.isEmpty() ? QRect() : windowGeometry(id);
}

bool Xdotool::clickAt(const QPoint& point)
{
    return run({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                QStringLiteral("click"), QStringLiteral("1")});
}
