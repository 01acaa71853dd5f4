#include "Services/NetworkReachabilityService.h"

NetworkReachabilityService& NetworkReachabilityService::shared()
{
    static NetworkReachabilityService* instance = new NetworkReachabilityService;
    return *instance;
}
