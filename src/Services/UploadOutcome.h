#pragma once

#include <QString>

#include <optional>

// What became of one upload of a queued capture; the drain loop decides what each means.
struct UploadOutcome {
    enum class Kind {
        // In the cloud, as the API's result said; cloudId is the new screenshot's id.
        uploaded,
        // A passing failure; reason says which.
        retry,
        // The API refused this capture; reason says how.
        permanent,
        // The capture's file cannot be read.
        fileMissing,
        storageFull,
        // Nobody signed in, or the sign-in was refused.
        unauthorized,
    };

    Kind kind = Kind::uploaded;
    std::optional<QString> cloudId;
    QString reason;

    static UploadOutcome uploaded(std::optional<QString> cloudId)
    {
        return {Kind::uploaded, std::move(cloudId), {}};
    }
    static UploadOutcome retry(QString reason) { return {Kind::retry, std::nullopt, std::move(reason)}; }
    static UploadOutcome permanent(QString reason)
    {
        return {Kind::permanent, std::nullopt, std::move(reason)};
    }
    static UploadOutcome fileMissing() { return {Kind::fileMissing, std::nullopt, {}}; }
    static UploadOutcome storageFull() { return {Kind::storageFull, std::nullopt, {}}; }
    static UploadOutcome unauthorized() { return {Kind::unauthorized, std::nullopt, {}}; }

    bool operator==(const UploadOutcome&) const = default;
};
