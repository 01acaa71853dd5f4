/*
 * Declares CloudLibraryTiles, which fills LibraryTiles' per-row hooks (name, caption, cache key,
 * cached and loaded thumbnail) from a copied list of CloudScreenshot values.
 */
#pragma once

#include "Models/CloudScreenshot.h"
#include "Views/Library/LibraryTiles.h"

#include <QPointer>

class CloudLibraryModel;

// The cloud library's items as grid rows, following the model.
class CloudLibraryTiles : public LibraryTiles {
    Q_OBJECT
public:
    explicit CloudLibraryTiles(CloudLibraryModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // row must lie in 0 … rowCount() − 1. It indexes the local copy, not the model.
    const CloudScreenshot& item(int row) const { return m_rows.at(row); }

    // The capture time in the user's locale.
    static QString capturedCaption(const CloudScreenshot& item, const QLocale& locale = QLocale());

protected:
    QString name(int row) const override;
    QString caption(int row) const override;
    QString cacheKey(int row) const override;
    std::optional<QImage> cachedThumbnail(const QString& cacheKey) const override;
    QCoro::Task<QImage> loadThumbnail(int row) override;

private:
    // Becomes null when the model is destroyed, and callers check for that.
    QPointer<CloudLibraryModel> m_model;
    // Row indices refer to this copy, which changes only through the itemsChanged handler.
    QList<CloudScreenshot> m_rows;
};
