#pragma once

#include <QString>

#include <array>
#include <optional>

// Where a queued capture stands in the upload queue. The raw values are the file's.
enum class OutboxState { pending, uploading, failed, done };

inline constexpr std::array<OutboxState, 4> allOutboxStates = {OutboxState::pending, OutboxState::uploading,
                                                               OutboxState::failed, OutboxState::done};

QString rawValue(OutboxState state);
std::optional<OutboxState> outboxStateFromRawValue(const QString& raw);
