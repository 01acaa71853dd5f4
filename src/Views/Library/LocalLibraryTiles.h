/*
 * Declares the tile source for the local save folder. It keeps its own list of items, read by row
 * index, and a weak pointer to the model it follows.
 */
#pragma once

#include "Models/LibraryItem.h"
#include "Views/Library/LibraryTiles.h"

#include <QPointer>

class LibraryModel;

// The save folder's files as grid rows, following the model; thumbnails fit 360 pixels.
class LocalLibraryTiles : public LibraryTiles {
    Q_OBJECT
public:
    static constexpr int thumbnailMaxPixel = 360;

    explicit LocalLibraryTiles(LibraryModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // The row must be in range. The reference points into m_rows.
    const LibraryItem& item(int row) const { return m_rows.at(row); }

protected:
    QString name(int row) const override;
    QString caption(int row) const override;
    QString cacheKey(int row) const override;
    std::optional<QImage> cachedThumbnail(const QString& cacheKey) const override;
    QCoro::Task<QImage> loadThumbnail(int row) override;

private:
    // Weak, so these tiles may outlive the model; it is checked before each refresh.
    QPointer<LibraryModel> m_model;
    QList<LibraryItem> m_rows;
};
