// The installed desktop entry claims the "quillshot:" scheme: a link opened through the desktop
// reaches the running instance's router. Runs against a private install prefix and XDG data.
#include "support/AppProcess.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(InstalledDesktopEntryTest, DesktopOpeningASignInLinkReachesTheRunningInstancesRouter) {
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    ASSERT_FALSE(xdgOpen.isEmpty()) << "xdg-utils is missing (scripts/setup installs it)";
    ASSERT_FALSE(cmake.isEmpty());

    QTemporaryDir prefix;
    QProcess install;
    install.start(cmake, {QStringLiteral("--install"), QStringLiteral(QUILLSHOT_BINARY_DIR),
                          QStringLiteral("--prefix"), prefix.path()});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QByteArray entry = readAll(prefix.path() + QStringLiteral("/share/applications/quillshot.desktop"));
    EXPECT_TRUE(entry.contains("\nExec=quillshot %u\n"));
    EXPECT_TRUE(entry.contains("\nMimeType=x-scheme-handler/quillshot;\n"));
    EXPECT_TRUE(
        QFile::exists(prefix.path() + QStringLiteral("/share/icons/hicolor/256x256/apps/quillshot.png")));
    // The install registered the scheme with the desktop database.
    EXPECT_TRUE(readAll(prefix.path() + QStringLiteral("/share/applications/mimeinfo.cache"))
                    .contains("x-scheme-handler/quillshot=quillshot.desktop;"));

    const QString installed = prefix.path() + QStringLiteral("/bin/quillshot");
    AppProcess running(installed);
    ASSERT_TRUE(running.start());
    ASSERT_TRUE(running.waitForTrace(QStringLiteral("launch finished")));

    // A desktop with no session of its own: xdg-open falls back to the desktop database and
    // runs the entry's Exec line, which finds the installed program on PATH.
    QProcessEnvironment environment = AppProcess::environment();
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "BROWSER", "WAYLAND_DISPLAY"}) {
        environment.remove(QLatin1String(name));
    }
    // xdg-open only consults the database for a graphical session; the app itself stays offscreen.
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), prefix.path() + QStringLiteral("/share"));
    environment.insert(QStringLiteral("PATH"),
                       prefix.path() + QStringLiteral("/bin:") + environment.value(QStringLiteral("PATH")));
    QProcess open;
    open.setProcessEnvironment(environment);
    open.start(xdgOpen, {QStringLiteral("quillshot://auth/callback?code=x&state=y")});
    ASSERT_TRUE(open.waitForFinished(20000));
    EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();

    EXPECT_TRUE(running.waitForTrace(QStringLiteral("sign-in return host=auth resumed=false")));
    EXPECT_TRUE(running.quit());
}

} // namespace
