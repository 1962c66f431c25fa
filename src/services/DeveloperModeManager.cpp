#include "services/DeveloperModeManager.h"

#include "platform/UserDefaults.h"

DeveloperModeManager &DeveloperModeManager::shared()
{
    static DeveloperModeManager *instance = new DeveloperModeManager(UserDefaults::standard());
    return *instance;
}

bool DeveloperModeManager::isEnabled() const
{
    return m_defaults.boolean(storageKey).value_or(false);
}
