/*
 * Reports no region learnt: the probe completes at once with false.
 */
#include "Services/GeoProbeClient.h"

QCoro::Task<bool> GeoProbeClient::probe(QNetworkAccessManager*, QUrl)
{
    co_return false;
}
