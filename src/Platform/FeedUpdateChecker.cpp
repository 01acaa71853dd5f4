/*
 * Checks a JSON release feed on a timer or on request and offers the newest usable release.
 * check() sends one capped, time-limited request at a time, and its handlers gather the body into
 * shared state. finishCheck turns the outcome into an error or an offer, tells the presenter or
 * onPendingUpdateChange, and emits cycleFinished. parseFeed, newestOffer and compareVersions keep
 * no state, so the choice of release does not depend on the network.
 */
#include "Platform/FeedUpdateChecker.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>

#include <memory>
#include <stdexcept>

namespace {

constexpr int kFirstCheckMs = 60 * 60 * 1000;
constexpr int kCheckIntervalMs = 24 * 60 * 60 * 1000;

struct ParsedVersion {
    QList<int> numbers;
    QString preRelease;
};

// Trims, then accepts an optional leading v, dotted decimal numbers and an optional hyphen suffix:
// "v1.5.0-beta.2" gives numbers 1, 5, 0 and pre-release "beta.2", while "1.5." or "1.5 beta" give
// nothing.
std::optional<ParsedVersion> parseVersion(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^v?(\\d+(?:\\.\\d+)*)(?:-([0-9A-Za-z.-]+))?$"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    ParsedVersion version;
    for (const QString& part : match.captured(1).split(QLatin1Char('.'))) {
        version.numbers.append(part.toInt());
    }
    version.preRelease = match.captured(2);
    return version;
}

} // namespace

std::unique_ptr<UpdateChecker> UpdateChecker::createDefault(const QUrl& feed, const QString& currentVersion)
{
    // Without a feed address the caller gets no checker at all.
    if (feed.isEmpty()) {
        return nullptr;
    }
    return std::make_unique<FeedUpdateChecker>(feed, currentVersion);
}

FeedUpdateChecker::Presenter FeedUpdateChecker::Presenter::system()
{
    Presenter presenter;
    // Modal; true only when Download was the button clicked, so any other way out counts as
    // declining.
    presenter.offerUpdate = [](const Release& release, const QString& current) {
        QMessageBox box(
            QMessageBox::Information, QObject::tr("Software Update"),
            QObject::tr("Quillshot %1 is available — you have %2.").arg(release.version, current));
        box.setInformativeText(release.notes);
        QPushButton* download = box.addButton(QObject::tr("Download…"), QMessageBox::AcceptRole);
        box.addButton(QObject::tr("Later"), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == download;
    };
    presenter.showUpToDate = [](const QString& current) {
        QMessageBox::information(
            nullptr, QObject::tr("Software Update"),
            QObject::tr("You're up to date: Quillshot %1 is the newest version.").arg(current));
    };
    presenter.showFailure = [](const QString& description) {
        QMessageBox::warning(nullptr, QObject::tr("Software Update"), description);
    };
    presenter.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return presenter;
}

FeedUpdateChecker::FeedUpdateChecker(QUrl feed, QString currentVersion, Presenter presenter, QObject* parent)
    : UpdateChecker(parent)
    , m_feed(std::move(feed))
    , m_currentVersion(std::move(currentVersion))
    , m_presenter(std::move(presenter))
    , m_network(std::make_unique<QNetworkAccessManager>())
{
    // Single-shot and re-armed in the handler: the first check comes after kFirstCheckMs, and each
    // later one kCheckIntervalMs after the previous timed check began.
    m_schedule.setSingleShot(true);
    connect(&m_schedule, &QTimer::timeout, this, [this] {
        checkInBackground();
        m_schedule.start(kCheckIntervalMs);
    });
    m_schedule.start(kFirstCheckMs);
}

FeedUpdateChecker::~FeedUpdateChecker() = default;

void FeedUpdateChecker::checkForUpdates()
{
    check(true);
}

void FeedUpdateChecker::checkInBackground()
{
    check(false);
}

void FeedUpdateChecker::setChecking(bool checking)
{
    if (m_checking == checking) {
        return;
    }
    m_checking = checking;
    Q_EMIT canCheckForUpdatesChanged();
}

void FeedUpdateChecker::check(bool userStarted)
{
    // One request at a time: a second call, timed or user-started, ends at once with an error
    // cycle and shows nothing.
    if (m_checking) {
        Q_EMIT cycleFinished(CycleError{true, tr("An update check is already running.")});
        return;
    }
    setChecking(true);
    QNetworkRequest request(m_feed);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The bytes counted against the limit are the bytes read: no compressed body that unpacks to
    // many times its size out of sight.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = m_network->get(request);
    // Qt holds no more than that unread; the rest waits in the socket.
    reply->setReadBufferSize(m_limits.maxFeedBytes + 1);

    // The body is read as it arrives, and only up to the limit: a huge or endless body never
    // gathers in memory, and a server that drips bytes can't keep the check open.
    const Limits limits = m_limits;
    // Shared, because the handlers and the finished lambda outlive this call and must see one body
    // and one stop reason.
    auto body = std::make_shared<QByteArray>();
    auto stopReason = std::make_shared<QString>();
    auto stop = [reply, stopReason](const QString& reason) {
        // The first reason wins: the abort makes the reply finish, and a later timeout or size
        // check must not replace why it stopped.
        if (stopReason->isEmpty()) {
            *stopReason = reason;
            reply->abort();
        }
    };
    const QString tooLarge = tr("the update feed is too large");
    auto readBody = [reply, body, limits, stop, tooLarge] {
        // Reads only up to one byte past the limit, so passing it is seen without holding more:
        // with the default 1048576 and 1048000 bytes held, at most 577 more are read, and 1048577
        // stops the check.
        body->append(reply->read(limits.maxFeedBytes + 1 - body->size()));
        if (body->size() > limits.maxFeedBytes) {
            stop(tooLarge);
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, limits, stop, tooLarge] {
        // A declared length over the limit stops the check before any body is read; without the
        // header, readBody does the counting.
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > limits.maxFeedBytes) {
            stop(tooLarge);
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, readBody);
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [stop, limits] {
        // Rounded up to whole seconds: 30000 ms reads 30, 1500 ms reads 2.
        stop(tr("the update feed did not answer within %1 seconds")
                 .arg((limits.checkMilliseconds + 999) / 1000));
    });
    deadline->start(limits.checkMilliseconds);

    connect(reply, &QNetworkReply::finished, this,
            [this, reply, deadline, userStarted, body, stopReason, readBody] {
                // One ending per check, however the reply got there.
                disconnect(reply, nullptr, this, nullptr);
                // The timeout is connected from the timer, not the reply, so the disconnect above
                // does not cover it.
                deadline->stop();
                // Deleted later, because finishCheck still reads the reply's status and error.
                reply->deleteLater();
                if (stopReason->isEmpty() && reply->error() == QNetworkReply::NoError) {
                    // Picks up bytes left after the last readyRead; an over-limit tail still sets
                    // a stop reason, which finishCheck then reports.
                    readBody();
                }
                finishCheck(*reply, userStarted, *stopReason, *body);
            });
}

void FeedUpdateChecker::finishCheck(const QNetworkReply& reply, bool userStarted, const QString& stopReason,
                                    const QByteArray& body)
{
    std::optional<CycleError> error;
    std::optional<Release> offer;
    // Zero when no HTTP status came back, which leaves the verdict to the network error.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Checked in order: the checker's own stop reason, a non-2xx status, a network error, then the
    // feed itself; a 404 becomes "the update feed answered with HTTP 404".
    if (!stopReason.isEmpty()) {
        error = CycleError{false, stopReason};
    } else if (status != 0 && (status < 200 || status > 299)) {
        error = CycleError{false, tr("the update feed answered with HTTP %1").arg(status)};
    } else if (reply.error() != QNetworkReply::NoError) {
        error = CycleError{false, reply.errorString()};
    } else {
        try {
            // Without an allowedChannels callback, only releases without a channel can be offered.
            const QStringList channels = allowedChannels ? allowedChannels() : QStringList();
            offer = newestOffer(parseFeed(body), m_currentVersion, channels);
        } catch (const std::exception& failure) {
            error = CycleError{false, QString::fromUtf8(failure.what())};
        }
    }
    // Cleared before the outcome is shown, so an open offer or failure box is not counted as a
    // running check.
    setChecking(false);

    // Background checks show nothing: only a found offer is passed on, and errors reach only
    // cycleFinished.
    if (!userStarted) {
        if (offer && onPendingUpdateChange) {
            onPendingUpdateChange(true);
        }
    } else if (error) {
        if (m_presenter.showFailure) {
            m_presenter.showFailure(tr("Update check failed: %1").arg(error->description));
        }
    } else if (offer) {
        // The user is looking at the update now, and the checker is done with it after.
        if (onPendingUpdateChange) {
            onPendingUpdateChange(false);
        }
        if (m_presenter.offerUpdate && m_presenter.offerUpdate(*offer, m_currentVersion) &&
            m_presenter.openUrl) {
            m_presenter.openUrl(offer->downloadPage);
        }
    } else if (m_presenter.showUpToDate) {
        m_presenter.showUpToDate(m_currentVersion);
    }
    Q_EMIT cycleFinished(error);
}

QList<FeedUpdateChecker::Release> FeedUpdateChecker::parseFeed(const QByteArray& body)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // Bad JSON, a non-object document, or a missing or non-array "releases" fails the whole feed;
    // an empty array is a valid feed with nothing to offer.
    if (parseError.error != QJsonParseError::NoError || !document.isObject() ||
        !document.object().value(QStringLiteral("releases")).isArray()) {
        throw std::runtime_error("the update feed could not be read");
    }
    QList<Release> releases;
    for (const QJsonValue& entry : document.object().value(QStringLiteral("releases")).toArray()) {
        // A non-object entry reads as an empty object, so it has no version and is skipped below.
        const QJsonObject object = entry.toObject();
        Release release;
        release.version = object.value(QStringLiteral("version")).toString();
        release.channel = object.value(QStringLiteral("channel")).toString();
        release.downloadPage = QUrl(object.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
        release.notes = object.value(QStringLiteral("notes")).toString();
        // An entry we can't compare or whose page isn't https is not offered.
        if (!parseVersion(release.version) || release.downloadPage.scheme() != QLatin1String("https") ||
            release.downloadPage.host().isEmpty()) {
            continue;
        }
        releases.append(release);
    }
    return releases;
}

std::optional<FeedUpdateChecker::Release> FeedUpdateChecker::newestOffer(const QList<Release>& releases,
                                                                         const QString& currentVersion,
                                                                         const QStringList& allowedChannels)
{
    std::optional<Release> best;
    for (const Release& release : releases) {
        // A release without a channel is always eligible; any other needs its channel in the
        // allowed list.
        if (!release.channel.isEmpty() && !allowedChannels.contains(release.channel)) {
            continue;
        }
        // Only strictly newer releases count; if currentVersion can't be parsed, every parseable
        // release compares above it.
        if (compareVersions(release.version, currentVersion) <= 0) {
            continue;
        }
        // Strictly greater, so of equal versions the earlier one in the feed is kept.
        if (!best || compareVersions(release.version, best->version) > 0) {
            best = release;
        }
    }
    return best;
}

int FeedUpdateChecker::compareVersions(const QString& a, const QString& b)
{
    const auto left = parseVersion(a);
    const auto right = parseVersion(b);
    // An unparseable version sorts below any parseable one, and two unparseable ones are equal.
    if (!left || !right) {
        return left ? 1 : (right ? -1 : 0);
    }
    const qsizetype count = std::max(left->numbers.size(), right->numbers.size());
    for (qsizetype i = 0; i < count; ++i) {
        // Missing parts count as zero, so "1.2" equals "1.2.0", and parts compare as numbers, so
        // "1.10" is above "1.9".
        const int l = i < left->numbers.size() ? left->numbers[i] : 0;
        const int r = i < right->numbers.size() ? right->numbers[i] : 0;
        if (l != r) {
            return l < r ? -1 : 1;
        }
    }
    // With equal numbers, a version without a suffix is above one with it: "1.5.0-rc1" is below
    // "1.5.0".
    if (left->preRelease.isEmpty() != right->preRelease.isEmpty()) {
        return left->preRelease.isEmpty() ? 1 : -1;
    }
    // Two suffixes compare as strings, character by character, so "beta" is below "rc".
    return QString::compare(left->preRelease, right->preRelease) < 0 ? -1
           : left->preRelease == right->preRelease                   ? 0
                                                                     : 1;
}
