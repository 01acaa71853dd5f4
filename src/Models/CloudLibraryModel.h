#pragma once

#include "Models/CloudScreenshot.h"
#include "Models/CloudScreenshotPage.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QTemporaryFile;
class SyncService;

// The signed-in user's cloud library, a page at a time, with its load state. Main thread only;
// the requests go through the sync engine.
//
// A list belongs to the first page it started from: a further page that answers after a reload
// is dropped rather than appended to the new list.
class CloudLibraryModel : public QObject {
    Q_OBJECT
public:
    enum class LoadState { idle, loading, loaded, signedOut, failed };
    Q_ENUM(LoadState)

    // The size of every page asked for.
    static constexpr int pageLimit = 50;

    explicit CloudLibraryModel(SyncService& syncService, QObject* parent = nullptr);

    const QList<CloudScreenshot>& items() const { return m_items; }
    LoadState state() const { return m_state; }
    // A further page may exist.
    bool canLoadMore() const { return m_canLoadMore; }
    SyncService& syncService() const { return m_syncService; }

    // Loads the first page, replacing everything. Never throws: a failure is the state.
    QCoro::Task<> reload();
    // Loads the next page when the item is among the last five and paging has not ended. A failed
    // page ends paging until the next reload. Never throws.
    QCoro::Task<> loadMoreIfNeeded(CloudScreenshot currentItem);
    // The item's full image as stored, in a temporary file that goes when the last holder lets
    // go; null on any failure, an answer larger than the item's size allows among them. Nothing is
    // cached.
    QCoro::Task<std::shared_ptr<QTemporaryFile>> imageData(CloudScreenshot item);
    // The item's thumbnail through the process's cloud thumbnails; a null image when none.
    QCoro::Task<QImage> thumbnail(CloudScreenshot item);

    // Whether a page is followed by another: it carried a cursor (not an empty one) and was full.
    static bool isFullPage(const CloudScreenshotPage& page);

Q_SIGNALS:
    void itemsChanged();
    void stateChanged();
    void canLoadMoreChanged();

private:
    // Pages still on their way belong to the list before this point.
    void startNewList();
    void setItems(QList<CloudScreenshot> items);
    void setState(LoadState state);
    void setCanLoadMore(bool canLoadMore);

    SyncService& m_syncService;
    QList<CloudScreenshot> m_items;
    LoadState m_state = LoadState::idle;
    bool m_canLoadMore = false;
    std::optional<QString> m_cursor;
    bool m_isLoadingMore = false;
    // Changes whenever the list starts again, so a page asked for the old list is recognised.
    quint64 m_generation = 0;
};
