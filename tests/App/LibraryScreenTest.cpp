// The real app's library window on the test display, for a signed-in user with one capture in
// the save folder and the same capture in the cloud: "Show Library…" from the tray shows its
// tile, the Cloud side its thumbnail from the product API, a capture taken meanwhile joins the
// local grid, "Download…" writes the cloud's bytes where the user types, and a double click on
// the cloud tile opens the editor.
#include "Platform/DisplayServer.h"
#include "Platform/SecretServiceStore.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "Views/Markup/EditorPalette.h"
#include "fixtures/FakeProductApi.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/PrivateKeyring.h"
#include "support/SignedInUser.h"
#include "support/TrayMenu.h"
#include "support/Xdotool.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kLibraryTitle = QStringLiteral("^Library — Quillshot$");
// The capture's colour: nothing else on the test display is this green.
const QRgb kGreen = qRgb(20, 190, 90);

// A capture-like picture: green with a dark bar, as PNG bytes.
QByteArray capture()
{
    QImage image(1280, 720, QImage::Format_RGB32);
    image.fill(kGreen);
    QPainter(&image).fillRect(QRect(0, 0, 1280, 60), QColor(30, 30, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Where the area shows that colour (give or take a little), found on screen; empty when nowhere.
QRect colourArea(const QRect& area, QRgb colour)
{
    const QImage shot = DisplayServer::standard().grab(area);
    QRect found;
    for (int y = 0; y < shot.height(); y += 2) {
        for (int x = 0; x < shot.width(); x += 2) {
            const QRgb pixel = shot.pixel(x, y);
            if (qAbs(qRed(pixel) - qRed(colour)) < 12 && qAbs(qGreen(pixel) - qGreen(colour)) < 12 &&
                qAbs(qBlue(pixel) - qBlue(colour)) < 12) {
                found |= QRect(area.x() + x, area.y() + y, 2, 2);
            }
        }
    }
    return found;
}

QRect greenArea(const QRect& window)
{
    return colourArea(window, kGreen);
}

class LibraryScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(keyring.isRunning());
        qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().toUtf8());
        m_previousStore = SecretStore::setStandard(std::make_unique<SecretServiceStore>());
    }
    void TearDown() override
    {
        EXPECT_TRUE(app.quit());
        KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
        SecretStore::setStandard(std::move(m_previousStore));
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // Signed in earlier, sync switched off (so nothing else reaches the cloud while the test
    // looks), one capture saved and the same one uploaded.
    void prepareUser()
    {
        session = identity.addSession();
        SignedInUser::storeSession(session);
        ASSERT_TRUE(AppProcess::writeSettings(QJsonObject{{QStringLiteral("hasCompletedOnboardingV3"), true},
                                                          {QStringLiteral("syncEnabled"), false},
                                                          {QStringLiteral("openEditorAfterCapture"), false},
                                                          {QStringLiteral("playSound"), false}}));
        const QString name = QStringLiteral("Screenshot 2026-12-13 at 21.43.07.png");
        ASSERT_TRUE(QDir().mkpath(saveFolder()));
        QFile file(saveFolder() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        FakeProductApi::Item uploaded;
        uploaded.cloudId = QStringLiteral("ss_library_1");
        uploaded.fields = {{QStringLiteral("fileName"), name},
                           {QStringLiteral("width"), QStringLiteral("1280")},
                           {QStringLiteral("height"), QStringLiteral("720")},
                           {QStringLiteral("format"), QStringLiteral("png")}};
        uploaded.image.name = QStringLiteral("image");
        uploaded.image.fileName = name;
        uploaded.image.contentType = "image/png";
        uploaded.image.data = bytes;
        uploaded.capturedAt = QDateTime::currentMSecsSinceEpoch();
        uploaded.updatedAt = uploaded.capturedAt;
        api.addScreenshot(session.accountId, uploaded);
    }

    void launch() { SignedInUser::launch(app, SignedInUser::environment(keyring.address(), identity, &api)); }

    // The tray menu, then "Show Library…" with the keyboard, counted from the menu's own lines.
    void showLibraryFromTheTray()
    {
        const TrayMenu::Opening menu = TrayMenu::open(app);
        ASSERT_TRUE(menu.docked) << "the tray item never appeared";
        ASSERT_TRUE(menu.opened()) << "a click on the tray item opened no menu";
        QTest::qWait(300);
        // Up from the bottom: "Quit Quillshot", "Check for Updates…", "Settings…", "Edit Last
        // Screenshot…", "Open Last Screenshot", then "Show Library…".
        const QStringList titles = menu.line.section(QStringLiteral("menu shown: "), 1).split(" | ");
        const qsizetype below = titles.size() - 1 - titles.indexOf(QStringLiteral("Show Library…"));
        ASSERT_LT(below, titles.size()) << titles.join(" | ").toStdString();
        QStringList keys{QStringLiteral("key")};
        for (qsizetype i = 0; i <= below; ++i) {
            keys.append(QStringLiteral("Up"));
        }
        keys.append(QStringLiteral("Return"));
        ASSERT_TRUE(Xdotool::run(keys));
        ASSERT_TRUE(QTest::qWaitFor([] { return AppFiles::isWindowVisible(kLibraryTitle); }, 10000))
            << "no library window; the menu read " << titles.join(" | ").toStdString();
    }

    QRect libraryWindow() const { return Xdotool::visibleWindowGeometry(kLibraryTitle); }
    // Clicks the other side of the source switch: the checked segment is the one in the
    // selection's blue, the other sits beside it.
    void switchSide(bool toCloud)
    {
        const QRect window = libraryWindow();
        const QRect header(window.left(), window.top(), window.width(), 70);
        const QRect checked = colourArea(header, EditorPalette::chromeSelectionFill().rgb());
        ASSERT_TRUE(checked.isValid()) << "no checked segment in the header";
        const QPoint other(toCloud ? checked.right() + 25 : checked.left() - 25, checked.center().y());
        ASSERT_TRUE(Xdotool::clickAt(other));
    }
    static QString saveFolder() { return QDir::homePath() + QStringLiteral("/Pictures/Quillshot"); }
    bool waitForTraced(const QString& line, int timeout = 10000)
    {
        return QTest::qWaitFor([&] { return app.traceLines().filter(line).size() > 0; }, timeout);
    }

    PrivateKeyring keyring{PrivateKeyring::Collection::unlocked};
    FakeIdentityService identity;
    FakeProductApi api{identity};
    FakeIdentityService::Session session;
    AppProcess app;
    const QByteArray bytes = capture();

private:
    std::unique_ptr<SecretStore> m_previousStore;
};

TEST_F(LibraryScreenTest, LocalAndCloudTilesCaptureDownloadAndEdit)
{
    ASSERT_NO_FATAL_FAILURE(prepareUser());
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(showLibraryFromTheTray());
    ASSERT_TRUE(waitForTraced(QStringLiteral("library count: 1 screenshot on this computer")));
    const QRect window = libraryWindow();
    ASSERT_TRUE(window.isValid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return greenArea(window).width() > 100; }, 10000))
        << "the local tile never showed the capture";
    const QRect localTile = greenArea(window);
    EXPECT_LE(localTile.height(), 112) << "a tile's picture, not the whole capture";

    // A capture while the window is open joins the local list.
    ASSERT_TRUE(Xdotool::run({QStringLiteral("key"), QStringLiteral("super+shift+1")}));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return AppFiles::isWindowVisible(QStringLiteral("^Quillshot Mode Picker$")); }, 5000))
        << "the mode picker never appeared";
    QTest::qWait(300);
    ASSERT_TRUE(Xdotool::run({QStringLiteral("key"), QStringLiteral("4")}));
    ASSERT_TRUE(app.waitForTrace(QStringLiteral("capture completed"), 15000));
    ASSERT_TRUE(waitForTraced(QStringLiteral("library count: 2 screenshots on this computer")));

    ASSERT_NO_FATAL_FAILURE(switchSide(true));
    ASSERT_TRUE(waitForTraced(QStringLiteral("library count: 1 in your cloud library")))
        << app.traceLines().filter("library").join('\n').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return greenArea(window).width() > 100; }, 10000))
        << "the cloud tile never showed the API's thumbnail";
    EXPECT_GE(api.requestCount(QStringLiteral("/api/quillshot/screenshots/ss_library_1/thumbnail")), 1);
    const QRect cloudTile = greenArea(window);
    EXPECT_LE(cloudTile.height(), 112);

    // Download… from the tile's menu, to a typed path.
    QTemporaryDir downloads;
    const QString target = downloads.filePath(QStringLiteral("from-the-cloud.png"));
    ASSERT_TRUE(Xdotool::run({QStringLiteral("mousemove"), QString::number(cloudTile.center().x()),
                              QString::number(cloudTile.center().y()), QStringLiteral("click"),
                              QStringLiteral("3")}));
    QTest::qWait(500);
    ASSERT_TRUE(Xdotool::run(
        {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")}));
    ASSERT_TRUE(
        QTest::qWaitFor([] { return AppFiles::isWindowVisible(QStringLiteral("^Download$")); }, 10000))
        << "no save dialog";
    QTest::qWait(500);
    ASSERT_TRUE(Xdotool::run({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
    ASSERT_TRUE(
        Xdotool::run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), target}));
    ASSERT_TRUE(Xdotool::run({QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(target); }, 10000)) << "nothing written";
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), bytes) << "the cloud's bytes, as they came";

    // A double click on the cloud tile opens the cloud image in the editor.
    ASSERT_TRUE(Xdotool::run({QStringLiteral("mousemove"), QString::number(cloudTile.center().x()),
                              QString::number(cloudTile.center().y()), QStringLiteral("click"),
                              QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")}));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return AppFiles::isWindowVisible(QStringLiteral("^Markup Editor — Quillshot$")); }, 10000))
        << "the editor never opened";
    EXPECT_GE(api.requestCount(QStringLiteral("/api/quillshot/screenshots/ss_library_1/image")), 2)
        << "the download and the editor each fetched the full image";
}

} // namespace
