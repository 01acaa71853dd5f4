/*
 * Removes unwanted items from the menu bars of the app's top-level main windows. installSanitizer
 * runs sanitizeNow four ways: at once, on the next event-loop turn, 400 ms later, and whenever the
 * app becomes active. sanitizeNow finds each QMainWindow that has a menu widget and passes it to
 * sanitizeMenuBar. That function drops a top-level "Format" menu, marks every other submenu with a
 * dynamic property so its aboutToShow hook is connected only once, and strips the submenu now.
 * stripJunk removes each action whose title starts with a listed prefix, then tidySeparators
 * clears separators left at the edges or doubled up.
 */
#include "App/VeldaneMenuChrome.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace {

// These are prefixes, so any title that begins with one of them counts, such as a title that
// begins with "Services" and goes on.
const char* const junkPrefixes[] = {"Start Dictation", "Emoji & Symbols", "Writing Tools", "AutoFill",
                                    "Services"};
// Once a submenu carries this property as true, later passes skip connecting its aboutToShow hook
// again, so the strip runs once per opening.
const char sanitizedProperty[] = "quillshotMenuSanitized";

// The title as shown: "&Edit" reads "Edit", "&&" is a literal ampersand.
QString visibleTitle(const QString& text) {
    QString title;
    title.reserve(text.size());
    // An ampersand followed by any character is dropped and that character kept; a lone trailing
    // ampersand is kept. Example: "A&&B" appends 'A', skips index 1, appends '&' at index 2, then
    // 'B', giving "A&B".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        title.append(text[i]);
    }
    return title;
}

bool isJunk(const QAction* action) {
    // Titles are matched as written and as shown ("&Services" shows as "Services").
    const QString text = action->text();
    const QString shown = visibleTitle(text);
    for (const char* prefix : junkPrefixes) {
        if (text.startsWith(QLatin1String(prefix)) || shown.startsWith(QLatin1String(prefix))) {
            return true;
        }
    }
    return false;
}

} // namespace

void VeldaneMenuChrome::installSanitizer() {
    sanitizeNow();
    // The later passes reach menu items that are added after this call returns.
    QTimer::singleShot(0, qApp, [] { sanitizeNow(); });
    QTimer::singleShot(400, qApp, [] { sanitizeNow(); });
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp, [](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            sanitizeNow();
        }
    });
}

void VeldaneMenuChrome::sanitizeNow() {
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* widget : windows) {
        auto* window = qobject_cast<QMainWindow*>(widget);
        // menuBar() would create an empty bar on a window that has none.
        if (window && window->menuWidget()) {
            // A menu widget that is not a QMenuBar casts to null, and sanitizeMenuBar then returns
            // at once.
            sanitizeMenuBar(qobject_cast<QMenuBar*>(window->menuWidget()));
        }
    }
}

void VeldaneMenuChrome::sanitizeMenuBar(QMenuBar* menuBar) {
    if (!menuBar) {
        return;
    }
    const auto actions = menuBar->actions();
    for (QAction* action : actions) {
        QMenu* submenu = action->menu();
        if (!submenu) {
            continue;
        }
        if (visibleTitle(submenu->title()) == QLatin1String("Format")) {
            menuBar->removeAction(action);
            continue;
        }
        if (!submenu->property(sanitizedProperty).toBool()) {
            submenu->setProperty(sanitizedProperty, true);
            // Connected after whoever fills the menu, so their update runs first and the strip
            // sees its result.
            QObject::connect(submenu, &QMenu::aboutToShow, submenu, [submenu] { stripJunk(submenu); });
        }
        stripJunk(submenu);
    }
}

void VeldaneMenuChrome::stripJunk(QMenu* menu) {
    const auto actions = menu->actions();
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
        if (!(*it)->isSeparator() && isJunk(*it)) {
            menu->removeAction(*it);
        }
    }
    tidySeparators(menu);
}

void VeldaneMenuChrome::tidySeparators(QMenu* menu) {
    while (!menu->actions().isEmpty() && menu->actions().first()->isSeparator()) {
        menu->removeAction(menu->actions().first());
    }
    while (!menu->actions().isEmpty() && menu->actions().last()->isSeparator()) {
        menu->removeAction(menu->actions().last());
    }
    // The action list is read again at each step because each removal shortens it, and the size
    // check skips positions past its new end. Example: [a, sep, sep, sep, b] removes the separator
    // at 3, then the one at 2, leaving [a, sep, b].
    for (qsizetype position = menu->actions().size() - 1; position >= 1; --position) {
        const auto actions = menu->actions();
        if (position < actions.size() && actions[position]->isSeparator() &&
            actions[position - 1]->isSeparator()) {
            menu->removeAction(actions[position]);
        }
    }
}
