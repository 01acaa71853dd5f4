#include "Services/SyncOutbox.h"

SyncOutbox::SyncOutbox(const std::optional<QString>&, QObject* parent) : QObject(parent) {}
