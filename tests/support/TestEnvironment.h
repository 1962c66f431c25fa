#pragma once

#include "platform/UserDefaults.h"
#include "services/api/EnvironmentManager.h"

#include <QTemporaryDir>

// A back-end choice of the test's own over preferences in a temporary folder
// (production until set), for the classes that take an EnvironmentManager.
class TestEnvironment
{
public:
    TestEnvironment() = default;
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    EnvironmentManager &manager() { return m_manager; }

private:
    QTemporaryDir m_dir;
    UserDefaults m_defaults{m_dir.filePath(QStringLiteral("preferences.json"))};
    EnvironmentManager m_manager{m_defaults};
};
