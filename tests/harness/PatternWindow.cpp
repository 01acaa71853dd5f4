// A window of another process with a picture the screen tests know pixel by pixel. Prints
// "ready X Y W H" (the client area in global coordinates) once it is on screen, then runs until
// killed.
//
//   pattern_window [--size WxH] [--pos X,Y] [--seed N] [--title T]
#include "support/PatternWidget.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("size"), QStringLiteral("client size"), QStringLiteral("WxH"),
                      QStringLiteral("300x200")});
    parser.addOption({QStringLiteral("pos"), QStringLiteral("position"), QStringLiteral("X,Y"),
                      QStringLiteral("100,100")});
    parser.addOption(
        {QStringLiteral("seed"), QStringLiteral("blue channel"), QStringLiteral("N"), QStringLiteral("77")});
    parser.addOption(
        {QStringLiteral("title"), QStringLiteral("title"), QStringLiteral("T"), QStringLiteral("pattern")});
    parser.process(app);
    const QStringList size = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    const QStringList pos = parser.value(QStringLiteral("pos")).split(QLatin1Char(','));

    PatternWidget widget(parser.value(QStringLiteral("seed")).toInt());
    widget.setWindowTitle(parser.value(QStringLiteral("title")));
    widget.setFixedSize(size.value(0).toInt(), size.value(1).toInt());
    widget.move(pos.value(0).toInt(), pos.value(1).toInt());
    widget.show();
    widget.raise();
    widget.activateWindow();
    // Give the window manager time to frame and place the window before telling where it is.
    QTimer::singleShot(300, [&widget] {
        const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
        std::printf("ready %d %d %d %d\n", origin.x(), origin.y(), widget.width(), widget.height());
        std::fflush(stdout);
    });
    return app.exec();
}
