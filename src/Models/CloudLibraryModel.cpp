#include "Models/CloudLibraryModel.h"

#include "Models/CloudThumbnails.h"
#include "Services/CloudLibraryError.h"
#include "Services/SyncService.h"

#include <QPointer>
#include <QTemporaryFile>

#include <exception>

CloudLibraryModel::CloudLibraryModel(SyncService& syncService, QObject* parent)
    : QObject(parent)
    , m_syncService(syncService)
{
}

bool CloudLibraryModel::isFullPage(const CloudScreenshotPage& page)
{
    // An empty cursor ends paging too: the list request sends none for it, so the next "page"
    // would be the first one again, shown twice.
    return page.cursor.has_value() && !page.cursor->isEmpty() && page.screenshots.size() >= pageLimit;
}

QCoro::Task<> CloudLibraryModel::reload()
{
    startNewList();
    setState(LoadState::loading);
    setItems({});
    m_cursor.reset();
    setCanLoadMore(false);

    QPointer<CloudLibraryModel> self(this);
    std::optional<CloudScreenshotPage> page;
    LoadState failure = LoadState::failed;
    try {
        auto listing = m_syncService.listCloudScreenshots(std::nullopt, pageLimit);
        page = co_await std::move(listing);
    } catch (const CloudLibraryError& error) {
        if (error.code() == CloudLibraryError::Code::signedOut) {
            failure = LoadState::signedOut;
        }
    } catch (...) {
        // A server status, a lost connection or an unreadable answer: all out of reach.
    }
    if (!self) {
        co_return;
    }
    if (!page) {
        setState(failure);
        co_return;
    }
    // Two reloads may overlap; whichever answers last writes its page, and starts a new list.
    startNewList();
    m_cursor = page->cursor;
    setItems(page->screenshots);
    setCanLoadMore(isFullPage(*page));
    setState(LoadState::loaded);
}

QCoro::Task<> CloudLibraryModel::loadMoreIfNeeded(CloudScreenshot currentItem)
{
    if (!m_canLoadMore || m_isLoadingMore || !m_cursor) {
        co_return;
    }
    const qsizetype index = m_items.indexOf(currentItem);
    if (index < 0 || index < m_items.size() - 5) {
        co_return;
    }
    const quint64 generation = m_generation;
    m_isLoadingMore = true;

    QPointer<CloudLibraryModel> self(this);
    std::optional<CloudScreenshotPage> page;
    try {
        auto listing = m_syncService.listCloudScreenshots(m_cursor, pageLimit);
        page = co_await std::move(listing);
    } catch (...) {
        // The grid keeps what it has and stops asking.
    }
    if (!self || generation != m_generation) {
        co_return;
    }
    m_isLoadingMore = false;
    if (!page) {
        setCanLoadMore(false);
        co_return;
    }
    QList<CloudScreenshot> items = m_items;
    items.append(page->screenshots);
    m_cursor = page->cursor;
    setItems(std::move(items));
    setCanLoadMore(isFullPage(*page));
}

QCoro::Task<std::shared_ptr<QTemporaryFile>> CloudLibraryModel::imageData(CloudScreenshot item)
{
    // The sync engine outlives every library window; this model may not outlive the request.
    SyncService& sync = m_syncService;
    try {
        auto fetching = sync.fetchCloudImage(item.id, SyncService::imageAnswerLimit(item.width, item.height));
        co_return co_await std::move(fetching);
    } catch (...) {
        co_return std::shared_ptr<QTemporaryFile>();
    }
}

QCoro::Task<QImage> CloudLibraryModel::thumbnail(CloudScreenshot item)
{
    return CloudThumbnails::thumbnail(std::move(item), m_syncService);
}

void CloudLibraryModel::startNewList()
{
    ++m_generation;
    m_isLoadingMore = false;
}

void CloudLibraryModel::setItems(QList<CloudScreenshot> items)
{
    if (items == m_items) {
        return;
    }
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

void CloudLibraryModel::setState(LoadState state)
{
    if (state == m_state) {
        return;
    }
    m_state = state;
    Q_EMIT stateChanged();
}

void CloudLibraryModel::setCanLoadMore(bool canLoadMore)
{
    if (canLoadMore == m_canLoadMore) {
        return;
    }
    m_canLoadMore = canLoadMore;
    Q_EMIT canLoadMoreChanged();
}
