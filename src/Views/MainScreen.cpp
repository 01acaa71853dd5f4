/*
 * Returns the screen under the cursor, else the primary screen, else null.
 */
#include "Views/MainScreen.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

QScreen* MainScreen::current()
{
    if (QScreen* underPointer = QGuiApplication::screenAt(QCursor::pos())) {
        return underPointer;
    }
    return QGuiApplication::primaryScreen();
}
