#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace {

bool makeDir(const QString& path, QFile::Permissions permissions)
{
    if (!QDir().mkpath(path)) {
        return false;
    }
    return QFile::setPermissions(path, permissions);
}

} // namespace

bool TestEnvironment::prepare()
{
    if (!m_root.isValid()) {
        std::fprintf(stderr, "cannot create a temporary home\n");
        return false;
    }
    const QString root = m_root.path();
    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& entry : folders) {
        const QString path = root + QLatin1Char('/') + QLatin1String(entry.folder);
        if (!makeDir(path, owner)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
            return false;
        }
        qputenv(entry.variable, path.toLocal8Bit());
    }
    // Pictures and Movies come from xdg-user-dirs; with no user-dirs.dirs they are HOME/Pictures
    // and HOME/Movies, which is what a fresh account has.

    // Nothing a test starts reaches the real identity service (the app asks it for the region at
    // every launch) or the real product API: a closed loopback port unless a test points at a fake.
    for (const char* service : {"QUILLSHOT_IDENTITY_URL", "QUILLSHOT_API_URL"}) {
        if (qEnvironmentVariableIsEmpty(service)) {
            qputenv(service, "http://127.0.0.1:9/");
        }
    }
    // Nor the analytics service, whatever key a local build was configured with.
    if (qEnvironmentVariableIsEmpty("QUILLSHOT_ANALYTICS_HOST")) {
        qputenv("QUILLSHOT_ANALYTICS_HOST", "http://127.0.0.1:9/");
    }

    const QString display = x11Display();
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return true;
}

QString TestEnvironment::x11Display()
{
    const QString state = qEnvironmentVariable("QUILLSHOT_X11_STATE");
    if (state.isEmpty()) {
        return {};
    }
    QFile file(state + QStringLiteral("/display"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromLocal8Bit(file.readAll()).trimmed();
}
