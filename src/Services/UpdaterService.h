#pragma once

#include <QObject>

// Checks the update feed and tells the user about new versions; never installs anything.
class UpdaterService : public QObject {
    Q_OBJECT
public:
    explicit UpdaterService(QObject* parent = nullptr);
};
