#pragma once

#include "VeldaneAccount/VeldaneLogLevel.h"

#include <QMap>
#include <QString>

#include <functional>

// The library's logging hook: level, a snake_case event code, flat text fields (built by
// VeldaneRedaction; never a token, a body, an e-mail address or a query string). It is called
// synchronously from whichever thread emits, so it must not block, must not call back into the
// library and must be safe under concurrent calls. An empty function means no events are built.
using VeldaneLogger =
    std::function<void(VeldaneLogLevel level, const QString& event, const QMap<QString, QString>& fields)>;
