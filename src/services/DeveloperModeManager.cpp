#include "services/DeveloperModeManager.h"

#include "platform/UserDefaults.h"
#include "services/AppServices.h"

DeveloperModeManager &DeveloperModeManager::shared()
{
    if (AppServices *root = AppServices::installed())
        return root->developerMode();
    static DeveloperModeManager *instance = new DeveloperModeManager(UserDefaults::standard());
    return *instance;
}

bool DeveloperModeManager::isEnabled() const
{
    return m_defaults.boolean(storageKey).value_or(false);
}
