#pragma once

#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

// The user defaults: a flat map of keys to typed values that survives restarts. Values keep their
// type: a Boolean stays a Boolean, an integer an integer, a string a string. Readers that want
// one type see a value of another type as absent.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // The stored value (bool, qlonglong, double, QString, or a list or map of those); an invalid
    // QVariant when the key is absent.
    virtual QVariant value(const QString& key) const = 0;
    // Written through at once: nothing waits for a later save.
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual QStringList keys() const = 0;

    bool contains(const QString& key) const { return value(key).isValid(); }

    std::optional<bool> boolValue(const QString& key) const;
    // Whole numbers only; a fractional number is not an integer.
    std::optional<qint64> integerValue(const QString& key) const;
    // Integers and fractional numbers alike.
    std::optional<double> numberValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    // The loose reading of a flag: a Boolean as it is, a number as non-zero, a string as
    // "true"/"yes"/"1"; anything else, absence included, is false.
    bool coercedBool(const QString& key) const;

    // The process's user defaults (the settings file unless replaced). Kept here so the account
    // library, which stands apart from the application, reads the same store; the application
    // reaches it through UserDefaults. setStandard returns the previous store.
    static SettingsStore& standard();
    static std::unique_ptr<SettingsStore> setStandard(std::unique_ptr<SettingsStore> store);
};
