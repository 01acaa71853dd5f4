#pragma once

#include <QObject>
#include <QUrl>

class QWidget;

// The account facade: who is signed in, and the sign-in flows.
class VeldaneAccountManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Hands a URL the browser returned to the sign-in in flight; false when none is in flight
    // or the URL does not belong to it.
    bool resume(const QUrl& url);
    // Cancels the browser sign-in in flight; false when none was.
    bool cancelSignIn();

    // Brings the app's window forward after the browser handed control back.
    static void activateForAuthReturn(QWidget* window = nullptr);
};
