#pragma once

#include "Models/LibraryItem.h"

#include <QList>
#include <QObject>

class AppSettings;

// The screenshot files of the save folder, newest first. Main thread only.
class LibraryModel : public QObject {
    Q_OBJECT
public:
    explicit LibraryModel(AppSettings& settings, QObject* parent = nullptr);

    const QList<LibraryItem>& items() const { return m_items; }

    // Lists the save folder again; a missing or unreadable folder lists nothing. Observers hear
    // of it only when the list changed.
    void refresh();

    // The folder's screenshots as items, newest first, each read from one look at the file.
    static QList<LibraryItem> itemsIn(const QString& folder);

Q_SIGNALS:
    void itemsChanged();

private:
    AppSettings& m_settings;
    QList<LibraryItem> m_items;
};
