#pragma once

#include "platform/UserDefaults.h"
#include "services/api/EnvironmentManager.h"

#include <QTemporaryDir>

// A back-end choice of the test's own over preferences in a temporary folder
// (production until set), for the classes that take an EnvironmentManager, so
// no test changes or depends on the process-wide one. install() makes it the
// one the API client reads (EnvironmentManager::shared()) until the helper
// goes; only for tests without a composition root, which installs its own.
class TestEnvironment
{
public:
    TestEnvironment() = default;
    ~TestEnvironment()
    {
        if (m_installed)
            EnvironmentManager::setShared(nullptr);
    }
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    void install()
    {
        EnvironmentManager::setShared(&m_manager);
        m_installed = true;
    }

    EnvironmentManager &manager() { return m_manager; }

private:
    QTemporaryDir m_dir;
    UserDefaults m_defaults{m_dir.filePath(QStringLiteral("preferences.json"))};
    EnvironmentManager m_manager{m_defaults};
    bool m_installed = false;
};
