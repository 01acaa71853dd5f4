// Where two small capture-time windows end up: the mode picker across the middle of its screen at
// the width it really shows, and the capture-failure alert wide enough for its own title.
#include "Views/AlertTitleWidth.h"
#include "Views/ModePickerPanel.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(SmallPanelsPlacementTest, TheModePickerIsCentredAtTheWidthItShows)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    ModePickerPanel& picker = ModePickerPanel::shared();
    picker.show(false, screen);
    ASSERT_TRUE(picker.panel());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.panel()));
    const QRect frame = screen->geometry();
    const QRect bar = picker.panel()->geometry();
    EXPECT_GE(bar.width(), ModePickerPanel::barWidth);
    EXPECT_NEAR(bar.center().x(), frame.center().x(), 1) << "bar " << bar.x() << "+" << bar.width();
    EXPECT_EQ(bar.top(), frame.top() + ModePickerPanel::topInset);
    picker.dismiss();
}

TEST(SmallPanelsPlacementTest, AnAlertIsAsWideAsItsTitleNeeds)
{
    const QString title = QStringLiteral("Capture Failed");
    QMessageBox alert(QMessageBox::Warning, title, title, QMessageBox::Ok);
    alert.setInformativeText(QStringLiteral("Failed to write image to disk."));
    AlertTitleWidth::fit(alert);
    alert.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert));
    EXPECT_GE(alert.width(), AlertTitleWidth::widthFor(title));
    EXPECT_GT(AlertTitleWidth::widthFor(QString(60, QLatin1Char('W'))), AlertTitleWidth::widthFor(title))
        << "a longer title needs more";
    alert.close();
}

// However an alert is made (its informative text set before or after, opened or run, shown again),
// once every alert is watched it comes up as wide as its title needs, and no wider the second time.
TEST(SmallPanelsPlacementTest, EveryAlertIsAsWideAsItsTitleNeeds)
{
    const std::unique_ptr<QObject> watcher(AlertTitleWidth::fitEveryAlert(*qApp));
    const QString titles[] = {QStringLiteral("Recording interrupted"), QStringLiteral("Save Failed"),
                              QStringLiteral("Text extraction failed"),
                              QStringLiteral("Couldn't create the screenshot folder")};
    for (const QString& title : titles) {
        SCOPED_TRACE(title.toStdString());
        QMessageBox alert(QMessageBox::Warning, title, title, QMessageBox::Ok);
        alert.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert));
        EXPECT_GE(alert.width(), AlertTitleWidth::widthFor(title));
        alert.hide();
        // The box builds a new layout for an informative text given later.
        alert.setInformativeText(QStringLiteral("Ok."));
        alert.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert));
        const int width = alert.width();
        EXPECT_GE(width, AlertTitleWidth::widthFor(title));
        alert.hide();
        alert.show();
        EXPECT_EQ(alert.width(), width) << "shown again, the same width";
        alert.hide();
    }
}

} // namespace
