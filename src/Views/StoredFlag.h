#pragma once

#include <QString>

// A Boolean kept under one key of the user defaults. Reading gives the stored value, or the
// initial value while the key is absent; that initial value is never written, so a later change
// of it reaches every user who never touched the switch. Setting writes at once, so other code
// reading the key sees the change on its next read.
class StoredFlag {
public:
    StoredFlag(QString key, bool initialValue)
        : m_key(std::move(key))
        , m_initialValue(initialValue)
    {
    }

    bool value() const;
    void set(bool value) const;

    const QString& key() const { return m_key; }
    bool initialValue() const { return m_initialValue; }

private:
    QString m_key;
    bool m_initialValue;
};
