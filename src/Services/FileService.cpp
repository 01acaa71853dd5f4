#include "Services/FileService.h"

FileService::FileService(QObject* parent) : QObject(parent) {}
