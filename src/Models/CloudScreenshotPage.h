#pragma once

#include "Models/CloudScreenshot.h"

#include <QByteArray>
#include <QList>

#include <optional>

// One page of the cloud library. The cursor, when present, asks for the next page and means
// nothing else to the client.
struct CloudScreenshotPage {
    QList<CloudScreenshot> screenshots;
    std::optional<QString> cursor;

    // Throws CloudDecodingError: the body must be an object whose "screenshots" is a list of
    // screenshots that all decode, and whose "cursor" is a string, null or missing.
    static CloudScreenshotPage decode(const QByteArray& body);

    bool operator==(const CloudScreenshotPage&) const = default;
};
