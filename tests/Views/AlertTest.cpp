// The app's alerts wait for their OK without making the rest of the app wait: another window takes
// keys while one is open. Once nobody can answer, no window opens and the words go to the log.
#include "Views/Alert.h"

#include "Services/DiagnosticLog.h"
#include "support/ScopedQuit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QList<QMessageBox*> openAlerts()
{
    QList<QMessageBox*> alerts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* alert = qobject_cast<QMessageBox*>(widget); alert && alert->isVisible()) {
            alerts.append(alert);
        }
    }
    return alerts;
}

void closeAlerts()
{
    for (QMessageBox* alert : openAlerts()) {
        alert->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(AlertTest, AnOpenAlertLeavesTheRestOfTheAppAnswering)
{
    Alert::show(QStringLiteral("Capture Failed"), QStringLiteral("The folder is gone."));
    const QList<QMessageBox*> alerts = openAlerts();
    ASSERT_EQ(alerts.size(), 1) << "show() returned before the alert was answered";
    EXPECT_EQ(alerts.first()->text(), QStringLiteral("Capture Failed"));
    EXPECT_EQ(alerts.first()->informativeText(), QStringLiteral("The folder is gone."));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Another window of the app (the mode picker, a name prompt) still takes keys.
    QLineEdit other;
    other.show();
    other.activateWindow();
    other.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QTest::keyClicks(&other, QStringLiteral("4"));
    EXPECT_EQ(other.text(), QStringLiteral("4"));
    EXPECT_TRUE(alerts.first()->isVisible()) << "the alert stays until answered";

    alerts.first()->button(QMessageBox::Ok)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(openAlerts().isEmpty());
}

TEST(AlertTest, OnceNobodyCanAnswerTheAlertGoesToTheLogAndNoWindowOpens)
{
    for (const bool eventLoopEnded : {false, true}) {
        SCOPED_TRACE(eventLoopEnded ? "after the event loop" : "after a termination signal");
        const ScopedQuit quit(eventLoopEnded);
        Alert::show(QStringLiteral("Scroll Capture Failed"), QStringLiteral("The folder is gone."));
        EXPECT_TRUE(openAlerts().isEmpty());
        const QList<DiagnosticLog::Entry> log = DiagnosticLog::shared().snapshot();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.last().msg,
                  QStringLiteral("alert not shown, quitting: Scroll Capture Failed: The folder is gone."));
        closeAlerts();
    }
}

} // namespace
