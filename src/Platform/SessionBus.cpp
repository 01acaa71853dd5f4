#include "Platform/SessionBus.h"

#include <QFileInfo>
#include <QtGlobal>

namespace {

// libdbus takes this address as one it cannot connect to, and so neither autolaunches nor
// looks further.
constexpr char disabledAddress[] = "disabled:";

bool hasUserBus()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

} // namespace

void SessionBus::preventAutolaunch()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && !hasUserBus()) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", disabledAddress);
    }
}

bool SessionBus::isAvailable()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) {
        return address != disabledAddress;
    }
    return hasUserBus();
}
