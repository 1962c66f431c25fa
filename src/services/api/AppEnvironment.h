#pragma once

#include <QList>
#include <QString>
#include <optional>

// The back end the program talks to.
enum class AppEnvironment { Development, Production };

namespace AppEnvironments {
inline QList<AppEnvironment> all() { return {AppEnvironment::Development, AppEnvironment::Production}; }

inline QString rawValue(AppEnvironment environment)
{
    return environment == AppEnvironment::Development ? QStringLiteral("Development")
                                                      : QStringLiteral("Production");
}

// Exactly "Development" or "Production"; letter case counts.
inline std::optional<AppEnvironment> fromRawValue(const QString &raw)
{
    if (raw == QLatin1String("Development"))
        return AppEnvironment::Development;
    if (raw == QLatin1String("Production"))
        return AppEnvironment::Production;
    return std::nullopt;
}
} // namespace AppEnvironments
