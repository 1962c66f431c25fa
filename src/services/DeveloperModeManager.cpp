/*
 * Reads the developer-mode Boolean from the user defaults, treating an unset value as false.
 */
#include "services/DeveloperModeManager.h"

#include "platform/UserDefaults.h"

bool DeveloperModeManager::isEnabled() const
{
    // value_or(false) covers both a missing key and a stored value that is not a Boolean.
    return m_defaults.boolean(storageKey).value_or(false);
}
