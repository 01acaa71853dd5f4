/*
 * Builds the production settings in field order: a 60 s coalescing window, 200 tokens, 0.3 s
 * refill, five discriminator keys and one never-drop event.
 */
#include "VeldaneAccount/AnalyticsEmitThrottleOptions.h"

AnalyticsEmitThrottleOptions AnalyticsEmitThrottleOptions::production()
{
    return {60,
            200,
            0.3,
            {QStringLiteral("source"), QStringLiteral("surface"), QStringLiteral("variant"),
             QStringLiteral("reason"), QStringLiteral("step")},
            {QStringLiteral("auth_completed")}};
}
