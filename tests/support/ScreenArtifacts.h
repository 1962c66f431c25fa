#pragma once

#include <QDir>
#include <QString>

// Where screen tests save the pictures people look at:
// <build>/test-artifacts/screens/<name>.png.
inline QString screenArtifactPath(const QString &name)
{
    const QString folder = qEnvironmentVariable("BRISVEL_TEST_BINARY_DIR") + QStringLiteral("/test-artifacts/screens");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}
