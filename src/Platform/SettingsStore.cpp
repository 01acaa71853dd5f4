/*
 * Typed readers on top of the abstract value() lookup, plus a process-wide store created on first
 * use. Each typed reader fetches the stored QVariant once and checks its meta-type before
 * converting, so a value of another type reads as absent rather than converted. Only coercedBool
 * reads loosely. standard() builds a FileSettingsStore the first time it finds the slot empty,
 * unless setStandard has already put another store there.
 */
#include "Platform/SettingsStore.h"

#include "Platform/FileSettingsStore.h"

#include <cmath>

namespace {

// Only the four integer meta-types count; Bool and Double do not, so a Boolean never reads as an
// integer here.
bool isInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

std::unique_ptr<SettingsStore>& standardSlot()
{
    // Empty until standard() or setStandard fills it; setStandard can also empty it again by
    // swapping in null.
    static std::unique_ptr<SettingsStore> store;
    return store;
}

} // namespace

SettingsStore& SettingsStore::standard()
{
    auto& store = standardSlot();
    if (!store) {
        store = std::make_unique<FileSettingsStore>();
    }
    return *store;
}

std::unique_ptr<SettingsStore> SettingsStore::setStandard(std::unique_ptr<SettingsStore> store)
{
    std::swap(standardSlot(), store);
    return store;
}

std::optional<bool> SettingsStore::boolValue(const QString& key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return stored.toBool();
}

std::optional<qint64> SettingsStore::integerValue(const QString& key) const
{
    const QVariant stored = value(key);
    if (isInteger(stored)) {
        return stored.toLongLong();
    }
    if (stored.typeId() == QMetaType::Double) {
        const double number = stored.toDouble();
        // A double holding a whole number counts: 42.0 gives 42, while 42.5, NaN, infinities and
        // magnitudes of 9e15 or more give none, which keeps the cast below 2^53, where every whole
        // double is exact.
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e15) {
            return static_cast<qint64>(number);
        }
    }
    return std::nullopt;
}

std::optional<double> SettingsStore::numberValue(const QString& key) const
{
    const QVariant stored = value(key);
    if (isInteger(stored) || stored.typeId() == QMetaType::Double) {
        return stored.toDouble();
    }
    return std::nullopt;
}

std::optional<QString> SettingsStore::stringValue(const QString& key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return stored.toString();
}

bool SettingsStore::coercedBool(const QString& key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::Bool) {
        return stored.toBool();
    }
    if (isInteger(stored) || stored.typeId() == QMetaType::Double) {
        // Any non-zero number is true, 0.5 and -1 included.
        return stored.toDouble() != 0.0;
    }
    if (stored.typeId() == QMetaType::QString) {
        // Case and surrounding whitespace are ignored: " YES " reads true, while "on" or "2" read
        // false.
        const QString text = stored.toString().trimmed().toLower();
        return text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("1");
    }
    return false;
}
