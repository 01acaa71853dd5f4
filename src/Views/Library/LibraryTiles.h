#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

// The rows of a library grid for its view: name, caption and thumbnail per tile. Thumbnails are
// asked for when a tile is drawn, one request per key at a time, and the tile's row changes when
// its picture has come. A thumbnail that could not be had is not asked for again until a while
// has passed (30 s after the first failure, twice as long after each further one, at most
// 16 minutes), however often its tile is drawn meanwhile; the tile shows its placeholder. A list
// that grows at its end (a further page) or its start (a new capture) inserts rows, so the grid
// keeps its place; any other change starts the rows afresh.
class LibraryTiles : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        nameRole = Qt::UserRole + 1,
        captionRole,
        // The thumbnail as a QImage when it is at hand; nothing while it is not.
        thumbnailRole,
        cacheKeyRole,
    };

    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds firstRetryWait{30 * 1000};
    static constexpr std::chrono::milliseconds longestRetryWait{16 * 60 * 1000};

    using QAbstractListModel::QAbstractListModel;

    // The time the retry waits are measured in; tests set a clock of their own.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    QVariant data(const QModelIndex& index, int role) const override;

    // Starts loading the row's thumbnail unless it is at hand or on its way.
    void requestThumbnail(int row);

protected:
    virtual QString name(int row) const = 0;
    virtual QString caption(int row) const = 0;
    virtual QString cacheKey(int row) const = 0;
    virtual std::optional<QImage> cachedThumbnail(const QString& cacheKey) const = 0;
    virtual QCoro::Task<QImage> loadThumbnail(int row) = 0;

    // Makes the shown rows equal to the list, telling the view as little as needed.
    template <typename T> void show(QList<T>& rows, const QList<T>& list)
    {
        if (rows == list) {
            return;
        }
        const qsizetype kept = rows.size();
        if (kept > 0 && list.size() > kept) {
            if (std::equal(rows.begin(), rows.end(), list.begin())) {
                beginInsertRows({}, int(kept), int(list.size() - 1));
                rows = list;
                endInsertRows();
                return;
            }
            if (std::equal(rows.begin(), rows.end(), list.end() - kept)) {
                beginInsertRows({}, 0, int(list.size() - kept - 1));
                rows = list;
                endInsertRows();
                return;
            }
        }
        beginResetModel();
        rows = list;
        endResetModel();
    }

private:
    QCoro::Task<> awaitThumbnail(QString key, QCoro::Task<QImage> loading);

    // A key whose thumbnail failed: when it may be asked for again, and how long the wait was.
    struct Failure {
        Clock::time_point retryAt;
        std::chrono::milliseconds wait;
    };

    QSet<QString> m_pending;
    QHash<QString, Failure> m_failures;
};
