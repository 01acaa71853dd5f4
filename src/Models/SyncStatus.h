#pragma once

#include <QString>

// The sync engine's state as the menu and settings show it.
struct SyncStatus {
    enum class Kind { idle, syncing, storageFull, error };
    Kind kind = Kind::idle;
    QString message; // only for error

    static SyncStatus idle() { return {}; }
    static SyncStatus syncing() { return {Kind::syncing, {}}; }
    static SyncStatus storageFull() { return {Kind::storageFull, {}}; }
    static SyncStatus error(QString text) { return {Kind::error, std::move(text)}; }

    bool operator==(const SyncStatus&) const = default;
};
