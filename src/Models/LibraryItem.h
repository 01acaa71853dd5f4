#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QUrl>

#include <optional>

class QFileInfo;

// One screenshot file of the save folder, as the library lists it.
struct LibraryItem {
    QUrl url;
    // The file's last path component.
    QString name;
    // Content modification time; distantPast() when it cannot be read.
    QDateTime modifiedAt;
    // 0 when it cannot be read.
    qint64 sizeBytes = 0;

    // The file's path: one file, one tile.
    QString id() const { return url.path(); }
    // "13/12/2026 21:43 · 1.2 MB" in the user's locale.
    QString caption(const QLocale& locale = QLocale()) const;
    // Path, modification time and size: a file that is rewritten gets a new key, so its old
    // thumbnail is never shown for it.
    QString cacheKey() const;

    // The item of a listed file; a time or size that could not be read counts as missing.
    static LibraryItem fromFile(const QString& path, std::optional<qint64> modifiedMsecs,
                                std::optional<qint64> sizeBytes);
    // The item of a file, read now.
    static LibraryItem fromFileInfo(const QFileInfo& info);
    // Where a file whose time cannot be read sorts: before everything else.
    static QDateTime distantPast();

    bool operator==(const LibraryItem&) const = default;
};
