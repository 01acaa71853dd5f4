// Overlays over a fake desktop: monitor A (id 1) at scale 1 and B (id 2) at scale 2 to its
// right. The offscreen platform has one Qt screen; each test says which monitor it shows.
#include "Services/OverlayService.h"
#include "Platform/FakeDisplayServer.h"
#include "Views/OverlayPanel.h"
#include "Views/SelectionOverlayView.h"
#include "support/MouseDrag.h"
#include "support/PatternWindow.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// One onSelectionComplete call, plus whether the overlays were already down and input already
// released at the moment it was reported.
struct Selection {
    QRectF rect;
    quint32 displayID = 0;
    std::optional<QImage> crop;
    bool overlaysGoneWhenReported = false;
    bool inputReleasedWhenReported = false;
};

class OverlayServiceTest : public testing::Test {
protected:
    // B's rectangle starts at x 1440, so the 4000 × 1600 pattern spans both monitors; the single
    // Qt screen is mapped to monitor A.
    OverlayServiceTest() {
        fake.monitorList = {
            FakeDisplayServer::monitor(1, QStringLiteral("A"), QRect(0, 0, 1440, 900), 1.0, true),
            FakeDisplayServer::monitor(2, QStringLiteral("B"), QRect(1440, 0, 2560, 1600), 2.0),
        };
        fake.desktop = patternImage(QSize(4000, 1600), 9);
        showScreenAs(1);
        service->onSelectionComplete = [this](const QRectF& rect, quint32 displayID,
                                              const std::optional<QImage>& crop) {
            // The two flags are read inside the callback, which is how the tests check that
            // everything is down before the report.
            selections.append({rect, displayID, crop, !service->isShowingOverlays(), !fake.isInputGrabbed()});
        };
        service->onSelectionCancelled = [this] {
            ++cancellations;
            // Records whether the overlays were still up when cancellation was reported.
            overlaysUpWhenCancelled = service->isShowingOverlays() && service->panels().first()->isVisible();
        };
    }

    // Maps the only Qt screen, by name, to a display ID; without an entry the screen gets no
    // overlay.
    void showScreenAs(quint32 id) { fake.screenIDs = {{QGuiApplication::primaryScreen()->name(), id}}; }

    // The spy is made before showOverlays so an early overlaysPresented is still caught; returns
    // false after 5 s without it.
    bool show() {
        QSignalSpy presented(service.get(), &OverlayService::overlaysPresented);
        service->showOverlays();
        return presented.wait(5000);
    }

    // Requires at least one panel.
    SelectionOverlayView* view() const { return service->panels().first()->view(); }

    FakeDisplayServer fake;
    // Declared after fake so it is destroyed first; the service is constructed with fake and must
    // not outlive it.
    std::unique_ptr<OverlayService> service = std::make_unique<OverlayService>(fake);
    QList<Selection> selections;
    int cancellations = 0;
    bool overlaysUpWhenCancelled = false;
};

TEST_F(OverlayServiceTest, CutsTheSelectionFromTheStillOfItsDisplay) {
    ASSERT_TRUE(show());
    const struct {
        const char* name;
        QRectF rect;
        quint32 displayID;
        std::optional<QRect> pixels;
    } cases[] = {
        // Origin rounded down, far edges rounded up, in the still's pixels.
        {"scale 2, fractional", {1450.25, 20.5, 100.5, 50.25}, 2, QRect(1440 + 20, 41, 202, 101)},
        {"scale 1", {10, 20, 30, 40}, 1, QRect(10, 20, 30, 40)},
        {"negative size", {40, 60, -30, -40}, 1, QRect(10, 20, 30, 40)},
        {"partly off the display is clipped", {1400, 880, 100, 100}, 1, QRect(1400, 880, 40, 20)},
        {"wholly off the still", {2000, 10, 50, 50}, 1, std::nullopt},
        {"a display without a still", {10, 10, 50, 50}, 7, std::nullopt},
    };
    // Scale 2 case: 1450.25 − 1440 = 10.25, × 2 = 20.5, floored to 20; far edge 110.75 × 2 =
    // 221.5, raised to 222, width 202; y 41 to 141.5 → 142, height 101. Clipped case: 1400 + 100
    // is cut to 1440 and 880 + 100 to 900, giving 40 × 20.
    for (const auto& c : cases) {
        const std::optional<QImage> crop = service->croppedFrozenImage(c.rect, c.displayID);
        ASSERT_EQ(crop.has_value(), c.pixels.has_value()) << c.name;
        if (c.pixels) {
            EXPECT_EQ(*crop, fake.desktop.copy(*c.pixels)) << c.name;
        }
    }
}

TEST_F(OverlayServiceTest, ShowsOnePanelPerScreenWithItsStillAndGrabsInput) {
    ASSERT_TRUE(show());
    ASSERT_EQ(service->panels().size(), 1);
    OverlayPanel* panel = service->panels().first();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::BypassWindowManagerHint));
    EXPECT_EQ(view()->displayID, 1u);
    EXPECT_EQ(view()->frozenImage(), fake.desktop.copy(0, 0, 1440, 900));
    EXPECT_TRUE(fake.isInputGrabbed());
    // Stills are taken of every display, also those no screen shows.
    EXPECT_EQ(fake.grabRequests(), (QList<QRect>{QRect(0, 0, 1440, 900), QRect(1440, 0, 2560, 1600)}));
}

TEST_F(OverlayServiceTest, CompletedSelectionIsReportedWithItsCropOnceEverythingIsDown) {
    ASSERT_TRUE(show());
    QPointer<OverlayPanel> panel = service->panels().first();
    const QPoint origin = panel->geometry().topLeft();
    // Drag points are view coordinates; the reported rectangle adds the panel's origin.
    dragMouse(view(), {100, 50}, {300, 150});

    ASSERT_EQ(selections.size(), 1);
    const Selection& s = selections.first();
    EXPECT_EQ(s.rect, QRectF(origin.x() + 100, origin.y() + 50, 200, 100));
    EXPECT_EQ(s.displayID, 1u);
    ASSERT_TRUE(s.crop.has_value());
    EXPECT_EQ(*s.crop, fake.desktop.copy(s.rect.toRect()));
    EXPECT_TRUE(s.overlaysGoneWhenReported);
    EXPECT_TRUE(s.inputReleasedWhenReported);

    EXPECT_FALSE(service->isShowingOverlays());
    EXPECT_TRUE(!panel || !panel->isVisible());
    // Once the selection is reported, the stills are dropped, so a later crop returns nullopt.
    EXPECT_EQ(service->croppedFrozenImage(s.rect, 1), std::nullopt) << "the stills are gone too";
    EXPECT_EQ(cancellations, 0);
}

TEST_F(OverlayServiceTest, EscapeReportsWhileTheOverlaysAreStillUpThenTakesThemDown) {
    ASSERT_TRUE(show());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The event goes straight to the view; the cancel callback runs before teardown, hence
    // overlaysUpWhenCancelled.
    QApplication::sendEvent(view(), &escape);

    EXPECT_EQ(cancellations, 1);
    EXPECT_TRUE(overlaysUpWhenCancelled);
    EXPECT_FALSE(service->isShowingOverlays());
    EXPECT_FALSE(fake.isInputGrabbed());
    EXPECT_TRUE(selections.isEmpty());
}

TEST_F(OverlayServiceTest, TakingDownSilencesTheViewsFirst) {
    ASSERT_TRUE(show());
    QPointer<SelectionOverlayView> old = view();
    service->dismissOverlays();
    // The view survives dismissal but with its callbacks cleared, so a late event from it reports
    // nothing.
    ASSERT_TRUE(old) << "deleted later, not while it may be handling an event";
    EXPECT_FALSE(old->onSelectionComplete);
    EXPECT_FALSE(old->onCancel);
    EXPECT_FALSE(old->window()->isVisible());
    EXPECT_TRUE(old->frozenImage().isNull()) << "a hidden panel holds no still";
    EXPECT_FALSE(fake.isInputGrabbed());
}

TEST_F(OverlayServiceTest, ASecondShowReplacesTheFirstOverlays) {
    ASSERT_TRUE(show());
    // A drag under way on the first overlays does not carry over.
    sendMouse(view(), QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    sendMouse(view(), QEvent::MouseMove, {200, 200}, Qt::LeftButton);
    ASSERT_TRUE(show());
    ASSERT_EQ(service->panels().size(), 1);
    EXPECT_TRUE(service->panels().first()->isVisible());
    EXPECT_FALSE(view()->isSelecting());
    EXPECT_EQ(view()->selectionRect(), QRectF());
    // Two grabs and one release: the first grab was released before the second show took its own,
    // which is still held.
    EXPECT_EQ(fake.inputGrabs, 2);
    EXPECT_EQ(fake.inputReleases, 1);

    dragMouse(view(), {10, 10}, {60, 60});
    EXPECT_EQ(selections.size(), 1) << "only the new panel reports";
}

TEST_F(OverlayServiceTest, ADisplayWhoseGrabFailsHasNoPictureAndItsSelectionsNoCrop) {
    // Display 1's grab fails; display 2 keeps its still, and a selection on display 1 is reported
    // with no crop.
    fake.failingMonitors = {1};
    ASSERT_TRUE(show());
    EXPECT_TRUE(view()->frozenImage().isNull());
    EXPECT_TRUE(service->croppedFrozenImage({1450, 10, 50, 50}, 2).has_value())
        << "the other display keeps its still";

    dragMouse(view(), {10, 10}, {60, 60});
    ASSERT_EQ(selections.size(), 1);
    EXPECT_EQ(selections.first().crop, std::nullopt);
}

TEST_F(OverlayServiceTest, WithoutAMonitorListOverlaysStillAppearWithoutPictures) {
    // With no monitor list there are no stills, yet a panel is shown and selections are reported
    // without a crop.
    fake.monitorsFailure = QStringLiteral("RandR gone");
    ASSERT_TRUE(show());
    ASSERT_EQ(service->panels().size(), 1);
    EXPECT_TRUE(view()->frozenImage().isNull());
    dragMouse(view(), {10, 10}, {60, 60});
    ASSERT_EQ(selections.size(), 1);
    EXPECT_EQ(selections.first().crop, std::nullopt);
}

TEST_F(OverlayServiceTest, AScreenWithoutADisplayIDGetsNoOverlay) {
    // No screen maps to a display ID, so no panel is made and input is never grabbed.
    fake.screenIDs.clear();
    ASSERT_TRUE(show());
    EXPECT_TRUE(service->panels().isEmpty());
    EXPECT_EQ(fake.inputGrabs, 0);
}

TEST_F(OverlayServiceTest, DestroyingTheServiceReleasesInputAndHidesThePanels) {
    ASSERT_TRUE(show());
    QPointer<OverlayPanel> panel = service->panels().first();
    // Destroying the service releases the grab and hides or deletes its panels.
    service.reset();
    EXPECT_FALSE(fake.isInputGrabbed());
    EXPECT_TRUE(!panel || !panel->isVisible());
}

} // namespace
