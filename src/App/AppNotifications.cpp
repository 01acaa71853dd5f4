/*
 * Creates one process-wide instance on first use and never deletes it.
 */
#include "App/AppNotifications.h"

AppNotifications& AppNotifications::shared() {
    static AppNotifications* instance = new AppNotifications;
    return *instance;
}
