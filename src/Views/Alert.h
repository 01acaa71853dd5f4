#pragma once

#include <QMessageBox>
#include <QString>

// The app's alerts: a title, a line of detail and OK. An alert never makes the rest of the app wait
// for its OK: the mode picker's keys, a new capture and the tray menu work while one is open (a
// nested modal loop would swallow them, and on a tall screen the alert may sit far from the picker).
// Once nobody can answer (a termination signal, or after the event loop has ended), no window
// opens: what the alert would have said goes to the log at once. Main thread only.
class Alert {
public:
    Alert() = delete;

    static void show(const QString& title, const QString& text,
                     QMessageBox::Icon icon = QMessageBox::Warning);
};
