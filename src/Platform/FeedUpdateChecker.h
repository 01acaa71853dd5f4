#pragma once

#include "Platform/UpdateChecker.h"

#include <QTimer>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// Reads a JSON update feed:
//   {"releases": [{"version": "1.5.0", "channel": "beta", "url": "https://…", "notes": "…"}]}
// A release without "channel" is on the default channel. The newest release above the running
// version on an allowed channel is offered; its "url" must be https. Checks run an hour after
// start and then once a day. A feed is small: reading stops once it passes its size limit, and a
// check ends within its time limit however slowly the server answers.
class FeedUpdateChecker final : public UpdateChecker {
    Q_OBJECT
public:
    struct Release {
        QString version;
        QString channel;
        QUrl downloadPage;
        QString notes;
    };

    // How a user-started check shows its outcome; tests replace each.
    struct Presenter {
        // "Download" chosen: true.
        std::function<bool(const Release& release, const QString& currentVersion)> offerUpdate;
        std::function<void(const QString& currentVersion)> showUpToDate;
        std::function<void(const QString& description)> showFailure;
        std::function<bool(const QUrl& url)> openUrl;

        static Presenter system();
    };

    struct Limits {
        // Declared or received; a larger feed fails as "too large" without being read further.
        qint64 maxFeedBytes = 1024 * 1024;
        // The whole check, from the request to the last byte.
        int checkMilliseconds = 30 * 1000;
    };

    FeedUpdateChecker(QUrl feed, QString currentVersion, Presenter presenter = Presenter::system(),
                      QObject* parent = nullptr);
    ~FeedUpdateChecker() override;

    bool canCheckForUpdates() const override { return !m_checking; }
    void checkForUpdates() override;
    void checkInBackground();
    void setLimits(Limits limits) { m_limits = limits; }

    // The newest release above currentVersion on the default channel or an allowed one.
    static std::optional<Release> newestOffer(const QList<Release>& releases, const QString& currentVersion,
                                              const QStringList& allowedChannels);
    // Throws std::runtime_error with a readable reason when the feed can't be used.
    static QList<Release> parseFeed(const QByteArray& body);
    // Dotted numeric versions with an optional "-pre" suffix (which sorts before the release).
    static int compareVersions(const QString& a, const QString& b);

private:
    void check(bool userStarted);
    // stopReason: why the check cut the reply off itself; empty when it did not.
    void finishCheck(const QNetworkReply& reply, bool userStarted, const QString& stopReason,
                     const QByteArray& body);
    void setChecking(bool checking);

    QUrl m_feed;
    QString m_currentVersion;
    Presenter m_presenter;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QTimer m_schedule;
    Limits m_limits;
    bool m_checking = false;
};
