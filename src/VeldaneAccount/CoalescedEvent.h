#pragma once

#include "VeldaneAccount/CoalescedEntry.h"

#include <QJsonObject>
#include <QString>

// One element of an error batch on the wire: a coalesced entry with the id the server uses to
// tell repeats of one sending apart.
struct CoalescedEvent {
    QString clientEventId;
    CoalescedEntry entry;

    // Optional members that are absent are left out, never written as null. Dates are internet
    // date-times in UTC with three fractional digits and "Z".
    QJsonObject toJson() const;
};
