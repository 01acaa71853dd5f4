#include "Services/OverlayService.h"

OverlayService::OverlayService(QObject* parent) : QObject(parent) {}
