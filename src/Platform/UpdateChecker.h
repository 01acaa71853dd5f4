#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The update checker: reads an update feed, compares versions and tells the user about a newer
// release. It never downloads or runs anything; a found update links to its download page.
// Scheduled checks leave the news to the app (a gentle reminder); a user-started check shows its
// outcome itself.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    struct CycleError {
        // Errors of the checker's own making (a check already running) as opposed to a failed
        // fetch or an unreadable feed.
        bool checkerDomain = false;
        QString description;
    };

    using QObject::QObject;

    virtual bool canCheckForUpdates() const = 0;
    // A user-started check.
    virtual void checkForUpdates() = 0;

    // Set by the owner. The update channels besides the default one that may be offered.
    std::function<QStringList()> allowedChannels;
    // A scheduled check found an update the app should remind the user of (true), or the user
    // attended to it / the checker is done with it (false).
    std::function<void(bool pending)> onPendingUpdateChange;

    // The feed-reading checker for the configured feed; none when no feed is configured.
    static std::unique_ptr<UpdateChecker> createDefault(const QUrl& feed, const QString& currentVersion);

Q_SIGNALS:
    void canCheckForUpdatesChanged();
    // Every check, user-started or scheduled, ends with this.
    void cycleFinished(const std::optional<UpdateChecker::CycleError>& error);
};
