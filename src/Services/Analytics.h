#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

class AnalyticsClient;
class AnalyticsEmitThrottle;

// The one entry point for usage events. Events go out as "quillshot_" plus their snake_case
// name; nothing is sent during the recording self test, when the user opted out, or when the
// emit throttle holds the event back.
// Callable from any thread; never fails.
class Analytics {
public:
    static void setup();
    static void track(const QString& name, const QVariantMap& properties = {});
    // Ties later events to the account: the identifier is trimmed and lower-cased; an empty one,
    // an opted-out user and the recording self test identify nobody.
    static void identify(const QString& accountID);
    // Forgets the account: later events belong to a new anonymous user.
    static void reset();
    static void emitAppFirstOpenedIfNeeded();

    // The distribution channel reported with "install_channel".
    static QString installChannel();

    // Replaces the client events are handed to; returns the previous one. The default client
    // drops everything until an analytics project key is configured.
    static std::shared_ptr<AnalyticsClient> setClient(std::shared_ptr<AnalyticsClient> client);
    // Replaces the emit throttle (the production one by default); returns the previous one.
    static std::shared_ptr<AnalyticsEmitThrottle>
    setEmitThrottle(std::shared_ptr<AnalyticsEmitThrottle> throttle);
};
