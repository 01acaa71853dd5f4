#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <optional>

// The rows of a library grid for its view: name, caption and thumbnail per tile. Thumbnails are
// asked for when a tile is drawn, one request per key at a time, and the tile's row changes when
// its picture has come. A list that grows at its end (a further page) or its start (a new
// capture) inserts rows, so the grid keeps its place; any other change starts the rows afresh.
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

    using QAbstractListModel::QAbstractListModel;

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

    QSet<QString> m_pending;
};
