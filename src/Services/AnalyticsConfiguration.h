#pragma once

#include <QString>
#include <QUrl>

// What the usage-analytics client is set up with.
struct AnalyticsConfiguration {
    // Empty: analytics stay in the process, nothing is ever sent.
    QString projectKey;
    // The ingest host; events go to "events" below it.
    QUrl host;
    // The client's own "$app_opened" at set-up and "$app_closed" at quit.
    bool captureApplicationLifecycleEvents = false;

    // The key the build was configured with (QUILLSHOT_ANALYTICS_PROJECT_KEY) and the ingest host
    // (QUILLSHOT_ANALYTICS_HOST may point elsewhere). So tests and local runs can use the real
    // client, the environment variable QUILLSHOT_ANALYTICS_KEY replaces the key, but only while
    // QUILLSHOT_ANALYTICS_HOST points at a loopback address: a build without a key never sends
    // anything to a real host.
    static AnalyticsConfiguration standard();
};
