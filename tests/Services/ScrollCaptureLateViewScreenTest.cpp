// Scrolling capture, through the real service, screen grabs and wheel (XTest) on the test display
// (Xvfb 1920x1080, openbox), of a Qt text page in another process (harness/TextPageWindow) that
// scrolls late as heavy pages do: it takes the wheel 2 s late, or shows each step 1.2 s after it.
#include "Services/ScrollCaptureService.h"
#include "support/LineMarkers.h"
#include "support/SavingCaptureServices.h"
#include "support/TestDefaults.h"
#include "support/Xdotool.h"

#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Six steps of the 300-row view: long enough that clicks piled up while the view had not moved
// would carry it past what the next frame can join.
constexpr int kLines = 60;

class ScrollCaptureLateViewScreenTest : public testing::Test {
protected:
    struct Run {
        QImage image;
        QStringList alerts;
    };

    ~ScrollCaptureLateViewScreenTest() override { closePage(); }

    // The text page with the arguments, in front of everything else; its viewport, or an empty
    // rectangle when it never came up.
    QRect openPage(const QStringList& arguments)
    {
        closePage();
        m_page.start(QStringLiteral(QUILLSHOT_BINARY_DIR "/tests/text_page_window"),
                     QStringList{QStringLiteral("--kind"), QStringLiteral("plain"), QStringLiteral("--lines"),
                                 QString::number(kLines), QStringLiteral("--pos"), QStringLiteral("40,80"),
                                 QStringLiteral("--size"), QStringLiteral("640x300")} +
                         arguments);
        QRect viewport;
        (void)QTest::qWaitFor(
            [&] {
                while (m_page.canReadLine()) {
                    const QStringList parts =
                        QString::fromUtf8(m_page.readLine()).trimmed().split(QLatin1Char(' '));
                    if (parts.size() == 5 && parts.first() == QLatin1String("ready")) {
                        viewport =
                            QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
                    }
                }
                return viewport.isValid() || m_page.state() == QProcess::NotRunning;
            },
            20000);
        Xdotool::run({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^text page$"),
                      QStringLiteral("windowactivate"), QStringLiteral("--sync")});
        QTest::qWait(300);
        return viewport;
    }

    void closePage()
    {
        if (m_page.state() != QProcess::NotRunning) {
            m_page.kill();
            m_page.waitForFinished(5000);
        }
    }

    // An automatic run from Start to the end of its finish.
    Run capture(const QRect& area)
    {
        Run run;
        ScrollCaptureService service(services.capture, services.files, services.settings);
        service.setAlertHandler([&](const QString& title, const QString& text) {
            run.alerts.append(title + QStringLiteral(": ") + text);
        });
        QSignalSpy saved(&service, &ScrollCaptureService::captureSaved);
        QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
        service.beginCapture(area, services.displayID);
        service.startRecording();
        EXPECT_TRUE(service.isAutoScrolling());
        EXPECT_TRUE(ended.wait(90000)) << "the run did not end";
        if (!saved.isEmpty()) {
            run.image =
                QImage(saved.first().first().toUrl().toLocalFile()).convertToFormat(QImage::Format_RGB32);
        }
        return run;
    }

    ScopedMemoryDefaults defaults;
    SavingCaptureServices services;

private:
    QProcess m_page;
};

// Each late page is joined whole: the same image, to the pixel, as the page gives without the lag.
TEST_F(ScrollCaptureLateViewScreenTest, PageThatScrollsLateIsCapturedWhole)
{
    const QRect area = openPage({});
    ASSERT_TRUE(area.isValid()) << "the text page did not come up";
    const Run onTime = capture(area);
    ASSERT_FALSE(onTime.image.isNull());
    ASSERT_TRUE(onTime.alerts.isEmpty()) << onTime.alerts.join(QStringLiteral(", ")).toStdString();
    const LineMarkers::Reading reading = LineMarkers::read(onTime.image);
    ASSERT_FALSE(reading.lines.isEmpty());
    ASSERT_EQ(LineMarkers::check(reading, onTime.image, reading.lines.first().number, kLines - 1), QString())
        << "the page without the lag was not captured whole";

    const struct {
        const char* name;
        QStringList arguments;
    } cases[] = {
        {"the wheel takes effect 2 s late", {QStringLiteral("--wheel-late"), QStringLiteral("2000")}},
        {"each step shows 1.2 s after it", {QStringLiteral("--paint-late"), QStringLiteral("1200")}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(openPage(c.arguments), area);
        const Run late = capture(area);
        EXPECT_TRUE(late.alerts.isEmpty()) << late.alerts.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(late.image.size(), onTime.image.size());
        EXPECT_TRUE(late.image == onTime.image) << "not the page as captured without the lag";
    }
}

} // namespace
