/*
 * Converts upload-queue states to and from the strings the queue file stores. The reverse lookup
 * scans allOutboxStates, so an unknown or differently cased string gives none.
 */
#include "Models/OutboxState.h"

QString rawValue(OutboxState state)
{
    switch (state) {
    case OutboxState::pending:
        return QStringLiteral("pending");
    case OutboxState::uploading:
        return QStringLiteral("uploading");
    case OutboxState::failed:
        return QStringLiteral("failed");
    case OutboxState::done:
        return QStringLiteral("done");
    }
    return {};
}

std::optional<OutboxState> outboxStateFromRawValue(const QString& raw)
{
    for (OutboxState state : allOutboxStates) {
        if (rawValue(state) == raw) {
            return state;
        }
    }
    return std::nullopt;
}
