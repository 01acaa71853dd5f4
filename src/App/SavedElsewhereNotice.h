#pragma once

#include "Platform/DesktopNotifier.h"
#include "Services/SavedElsewhere.h"

#include <QObject>

#include <memory>

// Tells the user, once, where the last quit put captures and markup that their folder could not
// take (the default screenshots folder, the app's data folder): a notice naming the folders, shown
// when the event loop first turns. Main thread.
class SavedElsewhereNotice : public QObject {
    Q_OBJECT
public:
    // notifier: the desktop's notification service when none is given.
    explicit SavedElsewhereNotice(QList<SavedElsewhere::Entry> entries,
                                  std::unique_ptr<DesktopNotifier> notifier = {}, QObject* parent = nullptr);
    ~SavedElsewhereNotice() override;

    struct Notice {
        QString title;
        QString body;
    };
    // What the user is told about the entries; none for none.
    static std::optional<Notice> noticeFor(const QList<SavedElsewhere::Entry>& entries);

private:
    void report();

    QList<SavedElsewhere::Entry> m_entries;
    std::unique_ptr<DesktopNotifier> m_notifier;
};
