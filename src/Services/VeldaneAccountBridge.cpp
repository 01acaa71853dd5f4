#include "Services/VeldaneAccountBridge.h"

#include "VeldaneAccount/VeldaneAccountManager.h"

VeldaneAccountBridge::VeldaneAccountBridge(QObject* parent)
    : QObject(parent)
    , m_manager(std::make_unique<VeldaneAccountManager>())
{
}

VeldaneAccountBridge::~VeldaneAccountBridge() = default;
