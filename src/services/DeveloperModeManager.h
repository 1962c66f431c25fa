#pragma once

#include <QString>

class UserDefaults;

// The developer-mode switch: a Boolean in the user defaults that only the
// login screen reads. Nothing in the program writes it.
class DeveloperModeManager
{
public:
    static inline const QString storageKey = QStringLiteral("com.brisvel.macos.developerMode");

    explicit DeveloperModeManager(UserDefaults &defaults) : m_defaults(defaults) {}

    // Read from the user defaults at each call; false unless a Boolean true is stored.
    bool isEnabled() const;

private:
    UserDefaults &m_defaults;
};
