// The account library's sign-in screen, provider buttons and Google mark, offscreen: what each
// phase shows and lets the user press, and how the mark is drawn.
#include "VeldaneAccount/GoogleGGlyph.h"
#include "VeldaneAccount/Internal/FilledButton.h"
#include "VeldaneAccount/VeldaneProviderButtons.h"
#include "VeldaneAccount/VeldaneSignInScreen.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Phase = VeldaneSignInScreen::Phase;
using Hint = OAuthDriver::ProviderHint;

const QColor kCoral = QColor::fromRgbF(1.0f, 0.42f, 0.42f);

struct Presses {
    QList<Hint> taps;
    int cancels = 0;
    int retries = 0;
};

std::unique_ptr<VeldaneSignInScreen> makeScreen(Presses& presses, Phase phase, bool withCancel = true,
                                                bool withIcon = true)
{
    QPixmap icon(64, 64);
    icon.fill(Qt::red);
    auto screen = std::make_unique<VeldaneSignInScreen>(
        withIcon ? QIcon(icon) : QIcon(), QStringLiteral("Quillshot"),
        QStringLiteral("Capture, mark up, and share \u2014 everywhere."),
        VeldaneProviderButtonStyle::dark(kCoral), phase,
        QUrl(QStringLiteral("https://quillshot.app/privacy")),
        QUrl(QStringLiteral("https://quillshot.app/terms")),
        [&presses](Hint hint) { presses.taps.append(hint); },
        withCancel ? std::function<void()>([&presses] { ++presses.cancels; }) : std::function<void()>(),
        [&presses] { ++presses.retries; });
    screen->resize(VeldaneSignInScreen::naturalWindowSize);
    screen->show();
    return screen;
}

bool shown(const QWidget* widget)
{
    return widget && widget->isVisible();
}

TEST(VeldaneSignInScreenTest, EachPhaseShowsItsOwnArea)
{
    const QString longMessage = QStringLiteral(
        "Server error (503 \u2014 the identity service is down for maintenance and will be back "
        "after the scheduled work on the database cluster has finished).");
    const struct {
        const char* name;
        Phase phase;
        bool withCancel;
        bool buttons;
        bool buttonsEnabled;
        bool cancelLink;
        bool busyRow;
        bool offlineCard;
        QString error;
    } cases[] = {
        {"ready", Phase::ready(), true, true, true, false, false, false, {}},
        {"busy", Phase::busy(), true, true, false, true, true, false, {}},
        {"busy without cancel", Phase::busy(), false, true, false, false, true, false, {}},
        {"offline", Phase::offline(), true, false, false, false, false, true, {}},
        {"long error", Phase::error(longMessage), true, true, true, false, false, false, longMessage},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        Presses presses;
        auto screen = makeScreen(presses, entry.phase, entry.withCancel);
        VeldaneProviderButtons* buttons = screen->providerButtons();
        EXPECT_EQ(shown(buttons), entry.buttons);
        if (buttons) {
            EXPECT_EQ(buttons->appleButton()->isEnabled(), entry.buttonsEnabled);
            EXPECT_EQ(buttons->googleButton()->isEnabled(), entry.buttonsEnabled);
            EXPECT_EQ(buttons->emailButton()->isEnabled(), entry.buttonsEnabled);
            EXPECT_EQ(shown(buttons->cancelLink()), entry.cancelLink);
        }
        EXPECT_EQ(shown(screen->busyRow()), entry.busyRow);
        if (entry.busyRow) {
            EXPECT_EQ(screen->busyLabel()->text(), QStringLiteral("Signing in to Quillshot\u2026"));
        }
        EXPECT_EQ(shown(screen->offlineCard()), entry.offlineCard);
        EXPECT_EQ(shown(screen->retryButton()), entry.offlineCard);
        EXPECT_EQ(shown(screen->errorLabel()), !entry.error.isEmpty());
        // The header and the footer links are there in every phase.
        EXPECT_TRUE(shown(screen->nameLabel()));
        EXPECT_TRUE(shown(screen->privacyLink()));
        EXPECT_TRUE(shown(screen->termsLink()));
        if (!entry.error.isEmpty()) {
            QLabel* error = screen->errorLabel();
            // Whole, wrapped onto several lines, above the buttons, and never read as markup.
            EXPECT_EQ(error->text(), entry.error);
            EXPECT_EQ(error->textFormat(), Qt::PlainText);
            EXPECT_TRUE(error->wordWrap());
            EXPECT_GT(error->height(), 2 * error->fontMetrics().height());
            EXPECT_LT(error->mapTo(screen.get(), QPoint()).y(), buttons->mapTo(screen.get(), QPoint()).y());
            EXPECT_EQ(error->accessibleName(), entry.error);
        }
    }
}

TEST(VeldaneSignInScreenTest, OfflineRetryAndBusyCancelReachTheHost)
{
    Presses presses;
    auto screen = makeScreen(presses, Phase::offline());
    QTest::mouseClick(screen->retryButton(), Qt::LeftButton);
    EXPECT_EQ(presses.retries, 1);

    screen->setPhase(Phase::busy());
    QApplication::processEvents();
    QTest::mouseClick(screen->providerButtons()->cancelLink(), Qt::LeftButton);
    QTest::mouseClick(screen->providerButtons()->googleButton(), Qt::LeftButton);
    EXPECT_EQ(presses.cancels, 1);
    EXPECT_TRUE(presses.taps.isEmpty()) << "a disabled button reported a press";

    screen->setPhase(Phase::ready());
    QApplication::processEvents();
    QTest::mouseClick(screen->providerButtons()->emailButton(), Qt::LeftButton);
    EXPECT_EQ(presses.taps, QList<Hint>{Hint::email});
}

TEST(VeldaneSignInScreenTest, EqualPhasesLeaveTheScreenAsItIs)
{
    EXPECT_EQ(Phase::busy(), Phase::busy());
    EXPECT_EQ(Phase::error(QStringLiteral("a")), Phase::error(QStringLiteral("a")));
    EXPECT_NE(Phase::error(QStringLiteral("a")), Phase::error(QStringLiteral("b")));
    EXPECT_NE(Phase::ready(), Phase::offline());

    Presses presses;
    auto screen = makeScreen(presses, Phase::error(QStringLiteral("a")));
    QLabel* before = screen->errorLabel();
    screen->setPhase(Phase::error(QStringLiteral("a")));
    EXPECT_EQ(screen->errorLabel(), before);
    screen->setPhase(Phase::error(QStringLiteral("b")));
    ASSERT_TRUE(screen->errorLabel());
    EXPECT_EQ(screen->errorLabel()->text(), QStringLiteral("b"));
}

TEST(VeldaneSignInScreenTest, WithoutAnIconTheHeaderStartsWithTheName)
{
    Presses presses;
    auto withIcon = makeScreen(presses, Phase::ready());
    auto without = makeScreen(presses, Phase::ready(), true, false);
    EXPECT_TRUE(shown(withIcon->iconLabel()));
    EXPECT_EQ(without->iconLabel(), nullptr);
    // No room is kept for the icon: the name sits higher by the icon and its spacing.
    const int withY = withIcon->nameLabel()->mapTo(withIcon.get(), QPoint()).y();
    const int withoutY = without->nameLabel()->mapTo(without.get(), QPoint()).y();
    EXPECT_GE(withY - withoutY, 96);
}

TEST(VeldaneSignInScreenTest, AShortWindowScrollsTheWholeColumnFooterIncluded)
{
    Presses presses;
    auto screen = makeScreen(presses, Phase::ready());
    screen->resize(520, 300);
    QApplication::processEvents();
    QScrollBar* bar = screen->scrollArea()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    const QRect footer(screen->termsLink()->mapTo(screen.get(), QPoint()), screen->termsLink()->size());
    EXPECT_TRUE(screen->rect().contains(footer));

    // A tall one: the footer 32 points above the bottom edge.
    screen->resize(520, 900);
    QApplication::processEvents();
    const QRect link(screen->termsLink()->mapTo(screen.get(), QPoint()), screen->termsLink()->size());
    EXPECT_NEAR(screen->height() - link.bottom() - 1, 32, 2);
}

TEST(VeldaneProviderButtonsTest, BusyDisablesDimsAppleAndOffersCancelOnlyWithAnAction)
{
    const struct {
        const char* name;
        bool busy;
        bool withCancel;
        bool enabled;
        qreal appleOpacity;
        bool cancelLink;
    } cases[] = {
        {"idle", false, true, true, 1.0, false},
        {"busy with cancel", true, true, false, 0.55, true},
        {"busy without cancel", true, false, false, 0.55, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        QList<Hint> taps;
        int cancels = 0;
        VeldaneProviderButtons buttons(VeldaneProviderButtonStyle::light(kCoral), entry.busy,
                                       entry.withCancel ? std::function<void()>([&] { ++cancels; })
                                                        : std::function<void()>(),
                                       [&](Hint hint) { taps.append(hint); });
        buttons.resize(360, 240);
        buttons.show();
        EXPECT_EQ(buttons.appleButton()->isEnabled(), entry.enabled);
        EXPECT_EQ(buttons.appleButton()->look().opacity, entry.appleOpacity);
        EXPECT_EQ(buttons.googleButton()->look().opacity, 1.0);
        EXPECT_EQ(buttons.emailButton()->look().opacity, 1.0);
        EXPECT_EQ(shown(buttons.cancelLink()), entry.cancelLink);
        for (FilledButton* button : {buttons.appleButton(), buttons.googleButton(), buttons.emailButton()}) {
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_GE(button->height(), 48);
            EXPECT_EQ(button->width(), 360) << "stretched to the column";
        }
        EXPECT_EQ(taps,
                  entry.enabled ? (QList<Hint>{Hint::apple, Hint::google, Hint::email}) : QList<Hint>{});
        if (buttons.cancelLink()) {
            EXPECT_TRUE(buttons.cancelLink()->isEnabled());
            QTest::mouseClick(buttons.cancelLink(), Qt::LeftButton);
            EXPECT_EQ(cancels, 1);
            EXPECT_EQ(buttons.cancelLink()->text(), QStringLiteral("Cancel sign-in"));
        }
        EXPECT_EQ(buttons.appleButton()->accessibleName(), QStringLiteral("Sign in with Apple"));
        EXPECT_EQ(buttons.googleButton()->text(), QStringLiteral("Sign in with Google"));
        EXPECT_EQ(buttons.emailButton()->text(), QStringLiteral("Continue with email"));
    }
}

TEST(VeldaneProviderButtonsTest, StylesColourTheButtons)
{
    const QColor accent(40, 120, 200);
    VeldaneProviderButtons light(VeldaneProviderButtonStyle::light(accent), false, {}, [](Hint) {});
    VeldaneProviderButtons dark(VeldaneProviderButtonStyle::dark(accent), false, {}, [](Hint) {});
    EXPECT_EQ(light.appleButton()->look().fill, QColor(Qt::black));
    EXPECT_EQ(light.appleButton()->look().foreground, QColor(Qt::white));
    EXPECT_EQ(dark.appleButton()->look().fill, QColor(Qt::white));
    EXPECT_EQ(dark.appleButton()->look().foreground, QColor(Qt::black));
    EXPECT_EQ(light.emailButton()->look().fill, accent);
    EXPECT_EQ(dark.emailButton()->look().fill, accent);
    EXPECT_EQ(dark.emailButton()->look().foreground, QColor(Qt::white));
    EXPECT_TRUE(light.googleButton()->look().border.has_value());
    EXPECT_FALSE(light.appleButton()->look().border.has_value());
}

QImage glyph(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    GoogleGGlyph::paint(painter, QRectF(0, 0, side, side));
    painter.end();
    return image;
}

TEST(GoogleGGlyphTest, FourColoursAtTheirPlacesAndTwiceTheSizeIsTheSameMark)
{
    const struct {
        const char* name;
        QPointF unit; // on the 24-unit grid
        QColor color;
    } samples[] = {
        {"blue bar", {19, 12}, QColor::fromRgbF(0.26f, 0.52f, 0.96f)},
        {"green foot", {12, 21}, QColor::fromRgbF(0.2f, 0.66f, 0.33f)},
        {"yellow side", {3, 12}, QColor::fromRgbF(0.98f, 0.74f, 0.02f)},
        {"red top", {12, 3}, QColor::fromRgbF(0.92f, 0.26f, 0.21f)},
        {"hollow", {9, 12}, QColor(Qt::transparent)},
        {"outside", {23.5, 1}, QColor(Qt::transparent)},
    };
    const QImage small = glyph(24);
    const QImage large = glyph(48);
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.name);
        for (const auto& [image, scale] : {std::pair{small, 1}, std::pair{large, 2}}) {
            const QColor seen = image.pixelColor(int(sample.unit.x() * scale), int(sample.unit.y() * scale));
            EXPECT_EQ(seen.alpha(), sample.color.alpha()) << scale;
            if (sample.color.alpha() == 255) {
                EXPECT_NEAR(seen.red(), sample.color.red(), 2) << scale;
                EXPECT_NEAR(seen.green(), sample.color.green(), 2) << scale;
                EXPECT_NEAR(seen.blue(), sample.color.blue(), 2) << scale;
            }
        }
    }
    // A frame wider than high scales by the width.
    QImage wide(48, 24, QImage::Format_ARGB32);
    wide.fill(Qt::transparent);
    QPainter painter(&wide);
    GoogleGGlyph::paint(painter, QRectF(0, 0, 48, 24));
    painter.end();
    EXPECT_EQ(wide.copy(0, 0, 48, 24), large.copy(0, 0, 48, 24));
}

} // namespace
