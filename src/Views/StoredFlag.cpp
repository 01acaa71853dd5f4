/*
 * Each flag is stored in the standard user defaults; a key that was never set reads as the initial
 * value.
 */
#include "Views/StoredFlag.h"

#include "Utilities/UserDefaults.h"

bool StoredFlag::value() const
{
    return UserDefaults::standard().boolValue(m_key).value_or(m_initialValue);
}

void StoredFlag::set(bool value) const
{
    UserDefaults::standard().setValue(m_key, value);
}
