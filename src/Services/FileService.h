#pragma once

#include <QObject>

class SyncService;

// Names, writes and backs up saved captures and hands them to the sync engine.
class FileService : public QObject {
    Q_OBJECT
public:
    explicit FileService(QObject* parent = nullptr);

    // Empty until start-up has built the sync engine.
    SyncService* syncService = nullptr;
};
