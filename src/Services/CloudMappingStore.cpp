#include "Services/CloudMappingStore.h"

CloudMappingStore::CloudMappingStore(QObject* parent) : QObject(parent) {}

std::optional<QString> CloudMappingStore::cloudId(const QUrl&) const
{
    return std::nullopt;
}
