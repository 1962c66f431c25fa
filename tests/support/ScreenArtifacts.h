#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

// Where screen tests save the pictures people look at:
// <build>/test-artifacts/screens/<name>.png.
inline QString screenArtifactPath(const QString &name)
{
    const QString folder = qEnvironmentVariable("BRISVEL_TEST_BINARY_DIR") + QStringLiteral("/test-artifacts/screens");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Saves the widget's picture there; the path, empty when it could not be saved.
inline QString saveScreenArtifact(QWidget *widget, const QString &name)
{
    const QString path = screenArtifactPath(name);
    return widget->grab().save(path) ? path : QString();
}
