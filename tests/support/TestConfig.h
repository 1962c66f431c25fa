#pragma once

#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

// Points the program's deployment configuration at local fakes: writes a
// configuration file, names it in $BRISVEL_CONFIG and reloads it. Both
// environments share the given addresses unless a test sets them apart.
class TestConfig
{
public:
    explicit TestConfig(const QUrl &serviceUrl);

    // Adds or replaces a key ("analyticsUrl") or an environment key
    // ("production.realtimeUrl") and applies the file again.
    void set(const QString &key, const QJsonValue &value);
    void apply();

    QJsonObject json;

private:
    QTemporaryDir m_dir;
};
