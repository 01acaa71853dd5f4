// The real app on the test display, driven through X like a user: a region capture opens the
// markup editor on it, an arrow drawn with the keyboard and the pointer is saved beside the capture
// as "-annotated", Done closes, the tray's "Edit Last Screenshot…" opens it again, Done with
// unsaved changes asks first, and so does a new capture, whose Cancel keeps the open editor and its
// markup. Quitting with unsaved markup asks the same question; a capture opens at its real size in
// the middle of the canvas.
#include "Platform/X11DisplayServer.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/PatternWindow.h"
#include "support/TrayMenu.h"
#include "support/Xdotool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineF>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kEditorTitle = QStringLiteral("Markup Editor — Quillshot");

void xdotool(const QStringList& arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

QStringList visibleWindows(const QString& title)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                   QLatin1Char('^') + title + QLatin1Char('$')});
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList files(const QString& pattern)
{
    return QDir(AppFiles::screenshotFolder()).entryList({pattern}, QDir::Files, QDir::Time);
}

// The captures themselves, newest first, without the annotated copies.
QStringList captures()
{
    QStringList names = files(QStringLiteral("Screenshot *.png"));
    names.removeIf([](const QString& name) { return name.contains(QLatin1String("-annotated")); });
    return names;
}

// The open editor window's client area on screen; empty when there is none.
QRect editorGeometry()
{
    const QStringList ids = visibleWindows(kEditorTitle);
    if (ids.size() != 1) {
        return {};
    }
    return Xdotool::windowGeometry(ids.first());
}

// Where the top-left block of the image shows inside the editor window at actual size, found in a
// grab of the screen; none when it does not show there.
std::optional<QPoint> findInEditor(const QImage& image)
{
    const QRect area = editorGeometry().intersected(QRect(0, 0, 1920, 1080));
    if (area.width() < 16 || area.height() < 16) {
        return std::nullopt;
    }
    const QImage screen = DisplayServer::standard().grab(area).convertToFormat(QImage::Format_RGB32);
    const QImage block = image.copy(0, 0, 16, 16).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y + 16 <= screen.height(); ++y) {
        for (int x = 0; x + 16 <= screen.width(); ++x) {
            bool same = true;
            for (int row = 0; row < 16 && same; ++row) {
                same = memcmp(screen.constScanLine(y + row) + x * 4, block.constScanLine(row), 16 * 4) == 0;
            }
            if (same) {
                return area.topLeft() + QPoint(x, y);
            }
        }
    }
    return std::nullopt;
}

class MarkupEditorScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A returning user; the editor opens after each capture, as it does by default.
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                               QStringLiteral("/Quillshot");
        ASSERT_TRUE(QDir().mkpath(config));
        QFile file(config + QStringLiteral("/Quillshot.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("hasCompletedOnboardingV3"), true},
                                             {QStringLiteral("copyToClipboard"), false},
                                             {QStringLiteral("playSound"), false}})
                       .toJson());
        file.close();
        QDir(AppFiles::screenshotFolder()).removeRecursively();

        ASSERT_TRUE(pattern.start(QSize(640, 440), QPoint(40, 560)));
        auto environment = AppProcess::environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.process().setProcessEnvironment(environment);
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch finished"), 20000));
        QTest::qWait(300);
    }

    void TearDown() override
    {
        if (app.process().state() != QProcess::NotRunning) {
            EXPECT_TRUE(app.quit());
        }
        EXPECT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 3000));
    }

    // Meta+Shift+1, "1" and a drag over the pattern; the editor opens on the saved capture.
    QString captureRegion(const QRect& region)
    {
        const qsizetype before = captures().size();
        EXPECT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
        xdotool({QStringLiteral("key"), QStringLiteral("super+shift+1")});
        EXPECT_TRUE(QTest::qWaitFor(
            [] { return !visibleWindows(QStringLiteral("Quillshot Mode Picker")).isEmpty(); }, 5000));
        EXPECT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
        xdotool({QStringLiteral("key"), QStringLiteral("1")});
        QTest::qWait(600);
        xdotool({QStringLiteral("mousemove"), QString::number(region.left()), QString::number(region.top()),
                 QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                 QString::number(region.center().x()), QString::number(region.center().y()),
                 QStringLiteral("mousemove"), QString::number(region.left() + region.width()),
                 QString::number(region.top() + region.height()), QStringLiteral("mouseup"),
                 QStringLiteral("1")});
        QString name;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QStringList saved = captures();
                if (saved.size() <= before) {
                    return false;
                }
                name = saved.first();
                return true;
            },
            10000));
        return name;
    }

    // Captures the region, then waits for the editor to open on it; the saved file's name and
    // picture.
    void captureIntoEditor(const QRect& region, QString* name, QImage* capture)
    {
        *name = captureRegion(region);
        ASSERT_FALSE(name->isEmpty()) << "no capture was saved";
        ASSERT_TRUE(QTest::qWaitFor([] { return visibleWindows(kEditorTitle).size() == 1; }, 5000))
            << "the editor did not open";
        *capture =
            QImage(QDir(AppFiles::screenshotFolder()).filePath(*name)).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(capture->size(), region.size());
    }

    // Actual size, then where the capture's top-left pixel is on screen.
    std::optional<QPoint> canvasAtActualSize(const QImage& capture)
    {
        // Keys go to the active window: make sure it is the editor.
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 QLatin1Char('^') + kEditorTitle + QLatin1Char('$'), QStringLiteral("windowactivate"),
                 QStringLiteral("--sync")});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+0")});
        std::optional<QPoint> origin;
        if (!QTest::qWaitFor([&] { return (origin = findInEditor(capture)).has_value(); }, 5000)) {
            return std::nullopt;
        }
        return origin;
    }

    void drawArrow(const QPoint& from, const QPoint& to)
    {
        xdotool({QStringLiteral("key"), QStringLiteral("a")});
        QTest::qWait(150);
        const QPoint middle = (from + to) / 2;
        xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                 QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                 QString::number(middle.x()), QString::number(middle.y()), QStringLiteral("mousemove"),
                 QString::number(to.x()), QString::number(to.y()), QStringLiteral("mouseup"),
                 QStringLiteral("1")});
        QTest::qWait(200);
    }

    // An arrow between two points of the capture, shown at actual size.
    void drawArrowOnCapture(const QImage& capture, const QPoint& from, const QPoint& to)
    {
        const std::optional<QPoint> origin = canvasAtActualSize(capture);
        ASSERT_TRUE(origin) << "the capture is not on screen";
        drawArrow(*origin + from, *origin + to);
    }

    static bool discardQuestionShown()
    {
        return !visibleWindows(QStringLiteral("Discard changes\\?")).isEmpty();
    }

    // Answers the open question with Cancel: Save is the default, Cancel two buttons on.
    static void cancelDiscardQuestion()
    {
        xdotool(
            {QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")});
        ASSERT_TRUE(QTest::qWaitFor([] { return !discardQuestionShown(); }, 5000));
    }

    void openTrayMenuEntry(int downs)
    {
        const TrayMenu::Opening menu = TrayMenu::open(app);
        ASSERT_TRUE(menu.docked) << "no tray item";
        ASSERT_TRUE(menu.opened()) << "a click on the tray item opened no menu";
        QStringList keys = {QStringLiteral("key")};
        for (int down = 0; down < downs; ++down) {
            keys << QStringLiteral("Down");
        }
        keys << QStringLiteral("Return");
        xdotool(keys);
    }

    PatternWindowProcess pattern;
    AppProcess app;
};

TEST_F(MarkupEditorScreenTest, CaptureEditSaveDoneReopenAskAndReplace)
{
    const QRect client = pattern.clientRect();
    QString name;
    QImage capture;
    ASSERT_NO_FATAL_FAILURE(
        captureIntoEditor(QRect(client.topLeft() + QPoint(20, 20), QSize(300, 200)), &name, &capture));

    // "a" and a drag draw an arrow; Ctrl+S writes the annotated copy beside the capture.
    const QPoint from(40, 50);
    const QPoint to(200, 130);
    ASSERT_NO_FATAL_FAILURE(drawArrowOnCapture(capture, from, to));
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+s")});
    const QString annotatedPath =
        QDir(AppFiles::screenshotFolder())
            .filePath(QFileInfo(name).completeBaseName() + QStringLiteral("-annotated.png"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(annotatedPath); }, 10000)) << "no annotated copy";
    QTest::qWait(200);
    const QImage annotated = QImage(annotatedPath).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(annotated.size(), capture.size());
    // Red along the line, the capture everywhere away from it.
    const QLineF line(from, to);
    for (double t : {0.2, 0.4, 0.6}) {
        const QPoint at = line.pointAt(t).toPoint();
        const QColor seen = annotated.pixelColor(at);
        EXPECT_NEAR(seen.red(), 255, 3) << at.x() << "," << at.y();
        EXPECT_NEAR(seen.green(), 59, 3) << at.x() << "," << at.y();
        EXPECT_NEAR(seen.blue(), 48, 3) << at.x() << "," << at.y();
    }
    qsizetype changedAway = 0;
    for (int y = 0; y < capture.height(); ++y) {
        for (int x = 0; x < capture.width(); ++x) {
            const QPointF p(x, y);
            const QPointF d = line.p2() - line.p1();
            const double t =
                std::clamp(QPointF::dotProduct(p - line.p1(), d) / QPointF::dotProduct(d, d), 0.0, 1.0);
            const double distance = QLineF(p, line.pointAt(t)).length();
            if (distance > 30 && annotated.pixel(x, y) != capture.pixel(x, y)) {
                ++changedAway;
            }
        }
    }
    EXPECT_EQ(changedAway, 0);

    // Done closes the saved editor without a question.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")});
    ASSERT_TRUE(QTest::qWaitFor([] { return visibleWindows(kEditorTitle).isEmpty(); }, 5000))
        << "Done did not close the editor";

    // The tray's "Edit Last Screenshot…" opens the newest file.
    ASSERT_NO_FATAL_FAILURE(openTrayMenuEntry(11));
    ASSERT_TRUE(QTest::qWaitFor([] { return visibleWindows(kEditorTitle).size() == 1; }, 5000))
        << "Edit Last Screenshot… opened no editor";

    // Drawing again and pressing Done asks; Cancel keeps the editor.
    const std::optional<QPoint> again = canvasAtActualSize(capture);
    ASSERT_TRUE(again);
    drawArrow(*again + QPoint(60, 150), *again + QPoint(220, 160));
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Return")});
    ASSERT_TRUE(QTest::qWaitFor(discardQuestionShown, 5000)) << "Done with unsaved changes did not ask";
    ASSERT_NO_FATAL_FAILURE(cancelDiscardQuestion());
    QTest::qWait(300);
    EXPECT_EQ(visibleWindows(kEditorTitle).size(), 1) << "Cancel closed the editor";
    EXPECT_EQ(files(QStringLiteral("*-annotated*.png")).size(), 1) << "Cancel saved";

    // A new capture while the editor holds unsaved markup asks first. Cancel keeps that editor
    // with its arrow; the new capture is saved all the same, only not opened.
    const QStringList kept = visibleWindows(kEditorTitle);
    const QString second = captureRegion(QRect(client.topLeft() + QPoint(100, 60), QSize(120, 90)));
    ASSERT_FALSE(second.isEmpty()) << "the new capture was not saved";
    ASSERT_TRUE(QTest::qWaitFor(discardQuestionShown, 8000))
        << "a new capture replaced unsaved markup without asking";
    ASSERT_NO_FATAL_FAILURE(cancelDiscardQuestion());
    QTest::qWait(300);
    EXPECT_EQ(visibleWindows(kEditorTitle), kept) << "Cancel did not keep the editor";
    const std::optional<QPoint> stillThere = canvasAtActualSize(capture);
    ASSERT_TRUE(stillThere) << "the editor no longer shows the first capture";
    const QColor arrow =
        DisplayServer::standard().grab(QRect(*stillThere + QPoint(140, 155), QSize(1, 1))).pixelColor(0, 0);
    EXPECT_NEAR(arrow.red(), 255, 3) << "the arrow is gone";
    EXPECT_NEAR(arrow.green(), 59, 3);
    EXPECT_EQ(files(QStringLiteral("*-annotated*.png")).size(), 1) << "Cancel saved";

    // Asked again, Discard lets the next capture replace the editor.
    const QString third = captureRegion(QRect(client.topLeft() + QPoint(60, 40), QSize(140, 100)));
    ASSERT_FALSE(third.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor(discardQuestionShown, 8000));
    xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList shown = visibleWindows(kEditorTitle);
            return shown.size() == 1 && shown != kept;
        },
        8000))
        << "Discard did not let the new capture replace the editor";
    const QImage thirdCapture =
        QImage(QDir(AppFiles::screenshotFolder()).filePath(third)).convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(canvasAtActualSize(thirdCapture).has_value())
        << "the new editor does not show the new capture";
    EXPECT_EQ(files(QStringLiteral("*-annotated*.png")).size(), 1) << "Discard saved";
}

TEST_F(MarkupEditorScreenTest, QuitWithUnsavedMarkupAsksAndOnlyDiscardQuits)
{
    const QRect client = pattern.clientRect();
    QString name;
    QImage capture;
    ASSERT_NO_FATAL_FAILURE(
        captureIntoEditor(QRect(client.topLeft() + QPoint(20, 20), QSize(300, 200)), &name, &capture));
    ASSERT_NO_FATAL_FAILURE(drawArrowOnCapture(capture, QPoint(40, 50), QPoint(200, 130)));

    // Ctrl+Q asks; Cancel keeps the app and the editor with its arrow.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
    ASSERT_TRUE(QTest::qWaitFor(discardQuestionShown, 5000)) << "Quit with unsaved markup did not ask";
    ASSERT_NO_FATAL_FAILURE(cancelDiscardQuestion());
    QTest::qWait(500);
    EXPECT_EQ(app.process().state(), QProcess::Running) << "Cancel quit the app";
    EXPECT_EQ(visibleWindows(kEditorTitle).size(), 1) << "Cancel closed the editor";

    // Asked again, Discard quits without writing anything.
    xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
             QLatin1Char('^') + kEditorTitle + QLatin1Char('$'), QStringLiteral("windowactivate"),
             QStringLiteral("--sync")});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
    ASSERT_TRUE(QTest::qWaitFor(discardQuestionShown, 5000));
    xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")});
    EXPECT_TRUE(app.process().waitForFinished(15000)) << "Discard did not quit";
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0);
    EXPECT_TRUE(files(QStringLiteral("*-annotated*.png")).isEmpty()) << "Discard saved";
}

// A termination signal (a logout's kill, say) has nobody to ask: the arrow is written beside the
// capture as Save writes it, the log says where, and the app ends cleanly without a question. The
// next start finds both files as they were.
TEST_F(MarkupEditorScreenTest, TerminationWithUnsavedMarkupKeepsAnAnnotatedCopyWithoutAsking)
{
    const QRect client = pattern.clientRect();
    QString name;
    QImage capture;
    ASSERT_NO_FATAL_FAILURE(
        captureIntoEditor(QRect(client.topLeft() + QPoint(20, 20), QSize(300, 200)), &name, &capture));
    const QPoint from(40, 50);
    const QPoint to(200, 130);
    ASSERT_NO_FATAL_FAILURE(drawArrowOnCapture(capture, from, to));

    EXPECT_TRUE(app.quit()) << "the signal did not end the app cleanly";
    EXPECT_FALSE(discardQuestionShown());
    const QString annotatedName = QFileInfo(name).completeBaseName() + QStringLiteral("-annotated.png");
    EXPECT_EQ(files(QStringLiteral("*-annotated*.png")), QStringList{annotatedName});
    const QImage annotated = QImage(QDir(AppFiles::screenshotFolder()).filePath(annotatedName))
                                 .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(annotated.size(), capture.size());
    const QColor onTheArrow = annotated.pixelColor(QLineF(from, to).pointAt(0.4).toPoint());
    EXPECT_NEAR(onTheArrow.red(), 255, 3);
    EXPECT_NEAR(onTheArrow.green(), 59, 3);
    EXPECT_EQ(QImage(QDir(AppFiles::screenshotFolder()).filePath(name)).convertToFormat(QImage::Format_RGB32),
              capture)
        << "the capture itself changed";
    EXPECT_TRUE(AppFiles::logText().contains("unsaved markup kept at quit as")) << "not logged";
    EXPECT_TRUE(AppFiles::logText().contains(annotatedName.toUtf8())) << "the log does not say where";

    AppProcess again;
    again.process().setProcessEnvironment(app.process().processEnvironment());
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitForTrace(QStringLiteral("launch finished"), 20000));
    EXPECT_EQ(files(QStringLiteral("*.png")).size(), 2);
    EXPECT_TRUE(visibleWindows(kEditorTitle).isEmpty());
    EXPECT_TRUE(again.quit());
}

TEST_F(MarkupEditorScreenTest, ACaptureOpensAtItsRealSizeInTheMiddleOfTheCanvas)
{
    const QRect client = pattern.clientRect();
    QString name;
    QImage capture;
    ASSERT_NO_FATAL_FAILURE(
        captureIntoEditor(QRect(client.topLeft() + QPoint(20, 20), QSize(580, 380)), &name, &capture));

    // As it opens, without any zoom key: one screen pixel per image pixel, corner to corner.
    std::optional<QPoint> origin;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (origin = findInEditor(capture)).has_value(); }, 8000))
        << "the capture is not shown at 100 %";
    const QImage farCorner = capture.copy(564, 364, 16, 16);
    const QImage shownCorner = DisplayServer::standard()
                                   .grab(QRect(*origin + QPoint(564, 364), QSize(16, 16)))
                                   .convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shownCorner, farCorner) << "the far corner is not where 100 % puts it";

    // In the middle of the canvas: as much room left as right of it, and above as below. The
    // canvas's own colour runs from the image to the palette's divider on the left and to the
    // window's edge on the right; the divider runs from the canvas's top to its bottom.
    const QRect window = editorGeometry();
    const QImage screen = DisplayServer::standard().grab(window).convertToFormat(QImage::Format_RGB32);
    const QPoint image = *origin - window.topLeft();
    const int row = image.y() + 190;
    const QRgb canvas = screen.pixel(image.x() - 1, row);
    int left = image.x() - 1;
    while (left > 0 && screen.pixel(left - 1, row) == canvas) {
        --left;
    }
    int right = image.x() + 580;
    while (right + 1 < screen.width() && screen.pixel(right + 1, row) == canvas) {
        ++right;
    }
    const int dividerX = left - 1;
    ASSERT_GE(dividerX, 0);
    const QRgb divider = screen.pixel(dividerX, row);
    int top = row;
    while (top > 0 && screen.pixel(dividerX, top - 1) == divider) {
        --top;
    }
    int bottom = row;
    while (bottom + 1 < screen.height() && screen.pixel(dividerX, bottom + 1) == divider) {
        ++bottom;
    }
    const int leftGap = image.x() - left;
    const int rightGap = right + 1 - (image.x() + 580);
    const int above = image.y() - top;
    const int below = bottom + 1 - (image.y() + 380);
    EXPECT_GT(leftGap, 40) << "the image sits at the left edge of the canvas";
    EXPECT_GT(above, 40) << "the image sits at the top of the canvas";
    EXPECT_NEAR(leftGap, rightGap, 2);
    EXPECT_NEAR(above, below, 2);
}

// A capture wider than the editor's smallest canvas but well inside the screen (1200 × 700 on the
// 1920 × 1080 display) opens at 100 %, every pixel shown as it is: the window has room for the
// image with the palette and the canvas's margins around it, and the fit takes off the same.
TEST_F(MarkupEditorScreenTest, AWideCaptureThatFitsTheScreenOpensAtExactly100Percent)
{
    PatternWindowProcess wide;
    ASSERT_TRUE(wide.start(QSize(1240, 740), QPoint(20, 40), 91, QStringLiteral("wide pattern")));
    QString name;
    QImage capture;
    ASSERT_NO_FATAL_FAILURE(captureIntoEditor(
        QRect(wide.clientRect().topLeft() + QPoint(20, 20), QSize(1200, 700)), &name, &capture));
    EXPECT_TRUE(app.waitForTrace(QStringLiteral("editor opened: 1200x700 at 100%"), 5000))
        << app.traceLines().join(QLatin1Char('\n')).toStdString();

    // The canvas's region of the screen is the capture, pixel for pixel.
    std::optional<QPoint> origin;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (origin = findInEditor(capture)).has_value(); }, 8000))
        << "the capture is not shown at 100 %";
    const QImage shown =
        DisplayServer::standard().grab(QRect(*origin, capture.size())).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, capture) << "the editor does not show the capture one pixel to one pixel";
}

} // namespace
