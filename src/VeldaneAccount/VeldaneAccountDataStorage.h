#pragma once

#include "VeldaneAccount/VeldaneJSON.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The account library's persistent items: byte blocks under text keys. Keys name items inside
// the store; they are never used as file names.
class VeldaneAccountDataStorage {
public:
    // What a read found: the bytes, no item, or an item that may be there but cannot be read now
    // (a locked keyring, one that does not answer, or none to ask).
    struct ReadResult {
        enum class Status { found, missing, unreadable };
        Status status = Status::missing;
        QByteArray bytes;
    };

    virtual ~VeldaneAccountDataStorage() = default;

    // Stores the bytes under the key, replacing any earlier value; throws VeldaneError.
    virtual void setData(const QByteArray& data, const QString& key) = 0;
    // The bytes under the key; a missing item and a read failure are both absent.
    virtual std::optional<QByteArray> getData(const QString& key) = 0;
    // The same read, telling a missing item from one that could not be read.
    virtual ReadResult readData(const QString& key)
    {
        std::optional<QByteArray> bytes = getData(key);
        if (!bytes) {
            return {};
        }
        return {ReadResult::Status::found, std::move(*bytes)};
    }
    // Removes the key's item; a missing item and any failure are ignored.
    virtual void deleteData(const QString& key) = 0;
    // The same removal, telling whether the item is gone (or never was): false when the store
    // may still hold it, as a locked keyring does.
    virtual bool tryDeleteData(const QString& key)
    {
        deleteData(key);
        return true;
    }
    // Whether the key's item, as last written, outlives this run: false when the store could keep
    // it in memory only.
    virtual bool keepsAcrossRuns(const QString& key)
    {
        (void)key;
        return true;
    }

    // Writes a JSON record (VeldaneJSON); throws VeldaneJSON::Error when it cannot be encoded
    // and VeldaneError when the store refuses it.
    template <typename T> void setJSON(const T& value, const QString& key)
    {
        setData(VeldaneJSON::encode(value), key);
    }

    // Reads a JSON record; absent when the item is missing, unreadable or does not decode.
    template <typename T> std::optional<T> getJSON(const QString& key)
    {
        const auto bytes = getData(key);
        if (!bytes) {
            return std::nullopt;
        }
        try {
            return VeldaneJSON::decode<T>(*bytes);
        } catch (const VeldaneJSON::Error&) {
            return std::nullopt;
        }
    }
};
