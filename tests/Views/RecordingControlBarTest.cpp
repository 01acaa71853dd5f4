// The recording control bar offscreen: its texts, meters, pills and buttons against a recording
// service that a test scripts, its fade on a clock of the test's own, and where it goes.
#include "Models/AppSettings.h"
#include "Platform/FakePermissionProbe.h"
#include "Services/PermissionService.h"
#include "Services/RecordingService.h"
#include "Views/AudioPillButton.h"
#include "Views/ControlBarFade.h"
#include "Views/ControlBarViewModel.h"
#include "Views/RecordingControlBarController.h"
#include "Views/RecordingControlBarView.h"
#include "Views/VUMeter.h"
#include "support/MouseDrag.h"
#include "support/TestDefaults.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using State = RecordingService::State;

// Publishes what the test says and notes the controls it is asked for, in order.
class ScriptedRecordingService final : public RecordingService {
public:
    using RecordingService::RecordingService;

    // Drives the service's state directly, so a test can put the bar in any state without a real
    // recording.
    void enter(State state) { setState(state); }
    void progress(double seconds, qint64 bytes) { publishProgress(seconds, bytes); }
    // Levels and on/off flags are published together in one call, and micLost defaults to false,
    // so only the lost-microphone tests pass it.
    void audio(bool system, float systemLevel, bool mic, float micLevel, bool micLost = false)
    {
        publishAudio(system, systemLevel, mic, micLevel, micLost);
    }

    // The controls' requests are only noted in calls, in the order they arrive, and never change
    // the service's state.
    void pause() override { calls << QStringLiteral("pause"); }
    void resume() override { calls << QStringLiteral("resume"); }
    void setMicMuted(bool muted) override { calls << QStringLiteral("mic muted %1").arg(muted); }
    void setSystemAudioMuted(bool muted) override { calls << QStringLiteral("system muted %1").arg(muted); }
    // Moves only a recording or paused service to stopping, so a second stop finds it already
    // stopping and leaves the state alone. The task finishes at once.
    QCoro::Task<> stop() override
    {
        calls << QStringLiteral("stop");
        if (state() == State::recording || state() == State::paused) {
            setState(State::stopping);
        }
        co_return;
    }

    // Tests clear this before the click they check, so it holds only that click's requests.
    QStringList calls;
};

class RecordingControlBarTest : public testing::Test {
protected:
    // The bar's fade reads the time from this lambda, so each test moves the bar's clock by
    // changing now. The service starts out recording, with system audio on at level 0 and the
    // microphone off, so a freshly shown bar reads "SYS on" and "MIC off".
    RecordingControlBarTest()
    {
        bar.setClock([this] { return now; });
        recording.enter(State::recording);
        recording.audio(true, 0, false, 0);
    }
    // The controller is shared and outlives each fixture, and its clock lambda captures this
    // fixture, so the bar is dismissed and the clock dropped before the fixture's members go.
    ~RecordingControlBarTest() override
    {
        bar.dismiss();
        bar.setClock(nullptr);
    }

    RecordingControlBarView* view() const { return bar.view(); }
    void show() { bar.show(recording, permissions); }

    // Members are built in declaration order, so this comes before settings, permissions and
    // recording and is torn down after them.
    ScopedMemoryDefaults defaults;
    AppSettings settings;
    QStringList messages;
    // Screen access is granted by the fake probe, and every desktop hook is stubbed. showMessage
    // keeps only the title, so the denied-banner test can see which explanation was opened.
    PermissionService permissions{
        FakePermissionProbe::withScreenAccess(),
        PermissionService::Desktop{
            .askToRelaunch = [] { return false; },
            .showMessage = [this](const QString& title, const QString&) { messages << title; },
            .openUrl = [](const QUrl&) { return true; },
            .startNewInstance = [] { return false; },
            .quit = [] {},
        }};
    // Declared after settings and permissions because it is constructed from both.
    ScriptedRecordingService recording{settings, permissions};
    // A reference to the one shared controller, so anything a test leaves on it carries into the
    // next test unless the destructor clears it.
    RecordingControlBarController& bar = RecordingControlBarController::shared();
    // Milliseconds, judging by the fade's five-second hold at 5000. Starting at 1000 rather than 0
    // shows that the fade counts from the moment of showing, not from zero.
    qint64 now = 1000;
};

// Elapsed time is truncated, never rounded: 59.99 gives 00:59. Hours appear from 3600 on, so 3723
// gives 01:02:03. Negative and NaN inputs both show 00:00.
TEST(RecordingControlBarTexts, ElapsedTimeCountsWholeSeconds)
{
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00"},       {0.9, "00:00"},     {59.99, "00:59"},    {61, "01:01"}, {3599.9, "59:59"},
        {3600, "01:00:00"}, {3723, "01:02:03"}, {36000, "10:00:00"}, {-3, "00:00"}, {NAN, "00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordingControlBarView::formattedElapsed(c.seconds), QLatin1String(c.text)) << c.seconds;
    }
}

// Sizes use decimal units: 4'200'000 / 1'000'000 gives ~4.2 MB. A single byte still shows ~1 KB,
// and a negative count is clamped to ~0 KB.
TEST(RecordingControlBarTexts, SizeIsApproximateAndNeverNegative)
{
    EXPECT_EQ(RecordingControlBarView::formattedBytes(0), QStringLiteral("~0 KB"));
    EXPECT_EQ(RecordingControlBarView::formattedBytes(-20), QStringLiteral("~0 KB"));
    EXPECT_EQ(RecordingControlBarView::formattedBytes(1), QStringLiteral("~1 KB"));
    EXPECT_EQ(RecordingControlBarView::formattedBytes(4'200'000), QStringLiteral("~4.2 MB"));
}

// An inactive meter lights nothing, even at full level. Active levels map to bar counts as in the
// table, from none at 0.001 to all five at 1.0.
TEST(RecordingControlBarMeter, LitBarsFollowTheLevelOverThirtyDecibels)
{
    const struct {
        float level;
        bool active;
        int lit;
    } cases[] = {
        {0.0f, true, 0},  {0.001f, true, 0}, {0.01f, true, 1}, {0.1f, true, 2},
        {0.25f, true, 3}, {0.5f, true, 4},   {1.0f, true, 5},  {1.0f, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VUMeter::litBars(c.level, c.active), c.lit) << c.level << " active " << c.active;
    }
    // Bar heights grow by 2 from 8, giving 8, 10, 12, 14 and 16 for five bars. Unlit bars are
    // white at 10% alpha.
    for (int i = 0; i < VUMeter::barCount; ++i) {
        EXPECT_EQ(VUMeter::heightForIndex(i), 8 + 2 * i);
        EXPECT_EQ(VUMeter::color(i, false), QColor::fromRgbF(1, 1, 1, 0.1f)) << i;
    }
    // Lit colours by index: bars 0 to 2 are green, bar 3 is amber and bar 4 is red.
    const QColor green = QColor::fromRgbF(0.2f, 0.85f, 0.4f);
    EXPECT_EQ(VUMeter::color(0, true), green);
    EXPECT_EQ(VUMeter::color(2, true), green);
    EXPECT_EQ(VUMeter::color(3, true), QColor::fromRgbF(1.0f, 0.78f, 0.2f));
    EXPECT_EQ(VUMeter::color(4, true), QColor::fromRgbF(1.0f, 0.3f, 0.2f));
}

TEST(RecordingControlBarMeter, AFullLevelDrawsThreeGreenOneAmberOneRed)
{
    VUMeter meter;
    meter.setLevel(1.0f, true);
    // Waits before rendering so that anything the meter does over time has run before its pixels
    // are read.
    QTest::qWait(200);
    QImage drawn(meter.size(), QImage::Format_ARGB32_Premultiplied);
    // A black backdrop gives the sampled pixels a known colour behind anything the meter leaves
    // translucent.
    drawn.fill(Qt::black);
    meter.render(&drawn);
    const QList<QColor> expected = {VUMeter::color(0, true), VUMeter::color(1, true), VUMeter::color(2, true),
                                    VUMeter::color(3, true), VUMeter::color(4, true)};
    for (int i = 0; i < VUMeter::barCount; ++i) {
        // Samples one pixel into each bar, at i * 5 + 1, at mid-height. The tolerance of 2 allows
        // for colour rounding in the premultiplied image.
        const QColor seen = drawn.pixelColor(i * 5 + 1, VUMeter::frameHeight / 2);
        EXPECT_NEAR(seen.red(), expected[i].red(), 2) << i;
        EXPECT_NEAR(seen.green(), expected[i].green(), 2) << i;
        EXPECT_NEAR(seen.blue(), expected[i].blue(), 2) << i;
    }
}

TEST(RecordingControlBarPill, ToolTipsAndSymbolsSayWhatTheSourceDoes)
{
    // Tooltips read "<label> on" or "<label> off", and a lost source replaces both with the
    // disconnected wording.
    EXPECT_EQ(AudioPillButton::toolTipFor(QStringLiteral("SYS"), true, false), QStringLiteral("SYS on"));
    EXPECT_EQ(AudioPillButton::toolTipFor(QStringLiteral("MIC"), false, false), QStringLiteral("MIC off"));
    EXPECT_EQ(AudioPillButton::toolTipFor(QStringLiteral("MIC"), false, true),
              QString::fromUtf8("MIC unavailable \u2014 input disconnected"));
    AudioPillButton pill(QStringLiteral("MIC"));
    // A working source shows waveform and stays clickable. A lost one shows waveform.slash and is
    // disabled.
    pill.setState(true, false);
    EXPECT_EQ(pill.symbolName(), QStringLiteral("waveform"));
    EXPECT_TRUE(pill.isEnabled());
    pill.setState(false, true);
    EXPECT_EQ(pill.symbolName(), QStringLiteral("waveform.slash"));
    EXPECT_FALSE(pill.isEnabled());
}

TEST(RecordingControlBarFadeTimeline, FadesAfterFiveSecondsAndReturnsUnderThePointer)
{
    ControlBarFade fade;
    // After start the bar holds full opacity for 5000 ms, then falls linearly to 0.3 over 400 ms.
    // At 5200 it is halfway: 1 - 0.7 * 200 / 400 = 0.65. It then rests at 0.3.
    fade.start(0);
    const struct {
        qint64 at;
        double opacity;
    } afterShowing[] = {{0, 1.0}, {4999, 1.0}, {5000, 1.0}, {5200, 0.65}, {5400, 0.3}, {60000, 0.3}};
    for (const auto& c : afterShowing) {
        EXPECT_NEAR(fade.opacityAt(c.at), c.opacity, 1e-9) << c.at;
    }
    // nextChangeAt gives when the opacity next changes. Before the fade that is 5000. During the
    // fade it is the asked time itself. Once at rest it is nullopt, so nothing needs scheduling.
    EXPECT_EQ(fade.nextChangeAt(100), 5000);
    EXPECT_EQ(fade.nextChangeAt(5100), 5100) << "changing now";
    EXPECT_EQ(fade.nextChangeAt(5400), std::nullopt) << "resting";

    // The pointer comes over the faded bar, then leaves it.
    fade.pointerEntered(10000);
    // Entering raises the opacity from 0.3 to 1.0 over 150 ms, so at 75 ms it is 0.65. It then
    // holds for as long as the pointer stays.
    EXPECT_NEAR(fade.opacityAt(10075), 0.65, 1e-9);
    EXPECT_NEAR(fade.opacityAt(10150), 1.0, 1e-9);
    EXPECT_NEAR(fade.opacityAt(90000), 1.0, 1e-9) << "no fade while the pointer is over it";
    fade.pointerExited(90000);
    // Leaving restarts the 5000 ms hold from the exit time: the bar is still full at 94999 and
    // reaches 0.3 at 90000 + 5000 + 400.
    EXPECT_NEAR(fade.opacityAt(94999), 1.0, 1e-9);
    EXPECT_NEAR(fade.opacityAt(95400), 0.3, 1e-9);

    // Coming back in the middle of a fade starts from where it got to.
    ControlBarFade halfway;
    halfway.start(0);
    halfway.pointerEntered(5200);
    EXPECT_NEAR(halfway.opacityAt(5200), 0.65, 1e-9);
    // The rise keeps its 150 ms length from any starting opacity: starting at 0.65, at 75 ms it is
    // 0.65 + 0.35 * 75 / 150 = 0.825.
    EXPECT_NEAR(halfway.opacityAt(5275), 0.825, 1e-9);
    EXPECT_NEAR(halfway.opacityAt(5350), 1.0, 1e-9);
    EXPECT_EQ(halfway.nextChangeAt(5350), std::nullopt);
}

TEST(RecordingControlBarPlacement, CentredBelowTheTopUnlessThatCoversTheRecordedArea)
{
    // The bar is 540 × 56, centred 80 below the screen's top: (1920 - 540) / 2 = 690 on the left
    // screen, and 1920 + (1280 - 540) / 2 = 2290 on the right.
    const QRect left(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1280, 1024);
    const QList<QRect> screens{left, right};
    const struct {
        const char* what;
        QRect screen;
        std::optional<QRectF> area;
        QRect frame;
    } cases[] = {
        {"whole display", left, std::nullopt, QRect(690, 80, 540, 56)},
        {"other screen", right, std::nullopt, QRect(2290, 80, 540, 56)},
        {"area clear of it", left, QRectF(100, 500, 400, 300), QRect(690, 80, 540, 56)},
        {"area under it, room above", left, QRectF(600, 100, 800, 500), QRect(690, 12, 540, 56)},
        {"area at the top, room below", left, QRectF(600, 40, 800, 500), QRect(690, 548, 540, 56)},
        {"area the screen's height", left, QRectF(300, 0, 1000, 1080), QRect(2290, 80, 540, 56)},
        {"area over both screens", left, QRectF(0, 0, 3200, 1080), QRect(690, 80, 540, 56)},
        // The banner's strip below the bar counts: an area starting right below it is no room.
        {"area just under the banner", left, QRectF(0, 160, 1920, 920), QRect(690, 80, 540, 56)},
        {"area where the banner hangs", left, QRectF(0, 150, 1920, 930), QRect(690, 62, 540, 56)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordingControlBarController::barFrame(c.screen, c.area, screens), c.frame) << c.what;
    }
}

TEST_F(RecordingControlBarTest, ShowsOneBarCentredBelowTheTopThatNeverTakesTheFocus)
{
    show();
    QWidget* first = bar.panel();
    ASSERT_TRUE(first);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The same 540 × 56 frame, 80 below the top, computed for whatever primary screen the
    // offscreen platform reports.
    EXPECT_EQ(first->geometry(), QRect(screen.x() + (screen.width() - 540) / 2, screen.top() + 80, 540, 56));
    // The panel is a frameless, always-on-top tool window that is shown without activation and
    // never accepts focus, so it never takes keyboard focus from the window being recorded.
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Quillshot Recording"));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(first->windowType(), Qt::Tool);
    EXPECT_TRUE(first->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(bar.service(), &recording);

    // A QPointer turns null once its widget is deleted. The old panel goes asynchronously, hence
    // the wait.
    QPointer<QWidget> replaced = first;
    show();
    EXPECT_NE(bar.panel(), replaced.data());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !replaced; }, 2000)) << "the old bar goes";

    QPointer<QWidget> last = bar.panel();
    // Dismissing twice is harmless: the second call finds nothing left and only leaves service and
    // panel null.
    bar.dismiss();
    bar.dismiss();
    EXPECT_EQ(bar.service(), nullptr);
    EXPECT_EQ(bar.panel(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !last; }, 2000));
}

TEST_F(RecordingControlBarTest, FollowsTheRecording)
{
    // Progress published before show is read when the bar appears: 75.4 s shows as 01:15.
    recording.progress(75.4, 4'200'000);
    show();
    EXPECT_EQ(view()->elapsedText(), QStringLiteral("01:15"));
    EXPECT_EQ(view()->bytesText(), QStringLiteral("~4.2 MB"));
    EXPECT_EQ(view()->dotOpacity(), 1.0);
    EXPECT_EQ(view()->pauseSymbol(), QStringLiteral("pause.fill"));
    EXPECT_EQ(view()->pauseButton()->toolTip(), QStringLiteral("Pause"));
    EXPECT_EQ(view()->stopButton()->toolTip(), QStringLiteral("Stop"));
    EXPECT_EQ(view()->systemAudioPill()->toolTip(), QStringLiteral("SYS on"));
    EXPECT_EQ(view()->micPill()->toolTip(), QStringLiteral("MIC off"));
    EXPECT_EQ(view()->micMeter()->litBars(), 0);

    recording.progress(3601, 12'000'000);
    // The mic at 0.1 lights 2 bars, as in the meter table, and switching it on turns its tooltip
    // to "MIC on".
    recording.audio(true, 1.0f, true, 0.1f);
    EXPECT_EQ(view()->elapsedText(), QStringLiteral("01:00:01"));
    EXPECT_EQ(view()->bytesText(), QStringLiteral("~12 MB"));
    EXPECT_EQ(view()->systemAudioMeter()->litBars(), 5);
    EXPECT_EQ(view()->micMeter()->litBars(), 2);
    EXPECT_EQ(view()->micPill()->toolTip(), QStringLiteral("MIC on"));

    // Paused: the dot dims and the button offers to resume.
    recording.enter(State::paused);
    // Pausing dims the recording dot to 0.35 and swaps the button to play.fill with a Resume
    // tooltip, and resuming restores both.
    EXPECT_DOUBLE_EQ(view()->dotOpacity(), 0.35);
    EXPECT_EQ(view()->pauseSymbol(), QStringLiteral("play.fill"));
    EXPECT_EQ(view()->pauseButton()->toolTip(), QStringLiteral("Resume"));
    recording.enter(State::recording);
    EXPECT_EQ(view()->dotOpacity(), 1.0);
    EXPECT_EQ(view()->pauseButton()->toolTip(), QStringLiteral("Pause"));

    // The microphone is lost: its pill goes inert and the banner hangs below the bar.
    EXPECT_EQ(view()->banner(), nullptr);
    // The mic is lost while reported off, yet the pill still turns disabled with the disconnected
    // tooltip, and a label banner appears.
    recording.audio(true, 0.5f, false, 0, true);
    EXPECT_FALSE(view()->micPill()->isEnabled());
    EXPECT_EQ(view()->micPill()->toolTip(), QString::fromUtf8("MIC unavailable \u2014 input disconnected"));
    ASSERT_TRUE(view()->banner());
    auto* banner = qobject_cast<QLabel*>(view()->banner());
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->text(), QString::fromUtf8("Mic disconnected \u2014 recording continues."));
    QWidget* panel = bar.panel();
    // The panel grows from 56 to 80 tall for the banner. The banner is centred at x = 270 (half of
    // 540) and ends at 56 + 22 = 78.
    EXPECT_EQ(panel->size(), QSize(540, 80)) << "room for the banner";
    EXPECT_NEAR(banner->geometry().center().x(), 270, 1);
    EXPECT_EQ(banner->geometry().bottom() + 1, 56 + 22);
    // The window's shape (its mask on X11; the offscreen platform keeps none).
    const QRegion shape = view()->shape();
    EXPECT_TRUE(shape.contains(banner->geometry().center()));
    EXPECT_TRUE(shape.contains(QPoint(270, 28)));
    // A point beside the banner, below the bar, lies outside the shape, so only the bar and the
    // banner itself are drawn.
    EXPECT_FALSE(shape.contains(QPoint(2, 70))) << "nothing drawn beside the banner";
    EXPECT_FALSE(shape.contains(QPoint(0, 0))) << "rounded corners";
}

TEST_F(RecordingControlBarTest, TheDeniedBannerOpensTheMicrophoneExplanation)
{
    show();
    ControlBarViewModel* model = bar.viewModel();
    // Only the view model raises the denied banner. Unlike the lost-mic label it is a button, and
    // clicking it reaches the permission service, whose stubbed showMessage records the title.
    EXPECT_FALSE(model->micDeniedBanner()) << "nothing raises it by itself";
    model->setMicDeniedBanner(true);
    auto* button = qobject_cast<QPushButton*>(view()->banner());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QString::fromUtf8("Mic access denied \u2014 open system settings"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(messages, QStringList{QStringLiteral("Microphone Unavailable")});

    // When the mic is also lost, the label banner takes precedence over the denied button.
    recording.audio(true, 0, false, 0, true);
    EXPECT_TRUE(qobject_cast<QLabel*>(view()->banner())) << "a lost microphone says so instead";
}

TEST_F(RecordingControlBarTest, EachControlAsksTheRecordingForWhatItsStateAllows)
{
    const struct {
        const char* control;
        State state;
        bool micOn;
        bool systemOn;
        QStringList calls;
    } cases[] = {
        {"pause", State::recording, false, true, {QStringLiteral("pause")}},
        {"pause", State::paused, false, true, {QStringLiteral("resume")}},
        {"pause", State::stopping, false, true, {}},
        {"pause", State::idle, false, true, {}},
        {"mic", State::recording, true, true, {QStringLiteral("mic muted 1")}},
        {"mic", State::stopping, true, true, {QStringLiteral("mic muted 1")}},
        {"mic", State::recording, false, true, {QStringLiteral("mic muted 0")}},
        {"mic", State::paused, false, true, {QStringLiteral("mic muted 0")}},
        {"mic", State::stopping, false, true, {}},
        {"mic", State::idle, false, true, {}},
        {"sys", State::recording, false, true, {QStringLiteral("system muted 1")}},
        {"sys", State::recording, false, false, {QStringLiteral("system muted 0")}},
        {"sys", State::idle, false, false, {QStringLiteral("system muted 0")}},
        {"stop", State::recording, false, true, {QStringLiteral("stop")}},
        {"stop", State::paused, false, true, {QStringLiteral("stop")}},
    };
    show();
    for (const auto& c : cases) {
        recording.enter(c.state);
        recording.audio(c.systemOn, 0, c.micOn, 0);
        // Calls are cleared after the state and audio are published, so only the click's requests
        // are compared.
        recording.calls.clear();
        const QString control = QLatin1String(c.control);
        QAbstractButton* button =
            control == QLatin1String("pause") ? view()->pauseButton()
            : control == QLatin1String("mic") ? static_cast<QAbstractButton*>(view()->micPill())
            : control == QLatin1String("sys") ? static_cast<QAbstractButton*>(view()->systemAudioPill())
                                              : view()->stopButton();
        QTest::mouseClick(button, Qt::LeftButton);
        // Stop reaches the service only on a later turn of the event loop, so the test waits
        // briefly after every click.
        QTest::qWait(20);
        EXPECT_EQ(recording.calls, c.calls) << c.control << " in state " << int(c.state);
    }
}

TEST_F(RecordingControlBarTest, TwoQuickStopsAskTwiceAndStopOnce)
{
    show();
    // Both clicks land before the event loop runs, so neither has reached the service yet. Both
    // arrive later, but the scripted stop changes the state only once.
    QTest::mouseClick(view()->stopButton(), Qt::LeftButton);
    QTest::mouseClick(view()->stopButton(), Qt::LeftButton);
    EXPECT_TRUE(recording.calls.isEmpty()) << "the stop waits for the next turn";
    EXPECT_TRUE(QTest::qWaitFor([&] { return recording.calls.size() == 2; }, 2000));
    EXPECT_EQ(recording.state(), State::stopping);
    EXPECT_TRUE(bar.panel()) << "the commands close the bar once the movie is done";
}

TEST_F(RecordingControlBarTest, FadesOnItsClockAndReturnsUnderThePointer)
{
    show();
    QWidget* panel = bar.panel();
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 1.0);
    // The bar was shown at now = 1000, so 5200 ms later it is halfway through its fade, at 0.65.
    // updateOpacity reads the injected clock, not real time.
    now += 5200;
    bar.updateOpacity();
    EXPECT_NEAR(panel->windowOpacity(), 0.65, 0.01);
    now += 200;
    bar.updateOpacity();
    EXPECT_NEAR(panel->windowOpacity(), 0.3, 0.01);

    // Local, scene and global positions. The event is sent straight to the panel, so no real
    // pointer is needed.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), panel->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(panel, &enter);
    now += 150;
    bar.updateOpacity();
    EXPECT_NEAR(panel->windowOpacity(), 1.0, 0.01);
    now += 60000;
    bar.updateOpacity();
    EXPECT_NEAR(panel->windowOpacity(), 1.0, 0.01) << "stays while the pointer is over it";

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(panel, &leave);
    // After leaving, 4900 ms is still inside the 5000 ms hold. 500 ms more (5400 in all) completes
    // the 400 ms fade to 0.3.
    now += 4900;
    bar.updateOpacity();
    EXPECT_NEAR(panel->windowOpacity(), 1.0, 0.01);
    now += 500;
    bar.updateOpacity();
    EXPECT_NEAR(panel->windowOpacity(), 0.3, 0.01);
}

TEST_F(RecordingControlBarTest, DraggedByItsBackgroundButNotByItsControls)
{
    show();
    QWidget* panel = bar.panel();
    const QPoint start = panel->pos();
    // The strip above the row of controls is background.
    QWidget* background = panel->childAt(200, 3);
    ASSERT_TRUE(background);
    // The drag is given in the background child's coordinates, so the panel point is shifted by
    // the child's offset. A drag of (60, 40) moves the panel by the same amount.
    const QPointF offset = background->mapTo(panel, QPoint());
    dragMouse(background, QPointF(200, 3) - offset, QPointF(260, 43) - offset);
    EXPECT_EQ(panel->pos(), start + QPoint(60, 40));

    QWidget* stop = view()->stopButton();
    recording.calls.clear();
    const QPoint before = panel->pos();
    // The same drag started on the stop button leaves the panel where it was.
    dragMouse(stop, QPointF(5, 5), QPointF(65, 45));
    EXPECT_EQ(panel->pos(), before) << "a control is no handle";
}

} // namespace
