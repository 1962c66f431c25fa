#include "app/ApplicationInfo.h"

#include <QFile>
#include <QJsonDocument>

ApplicationInfo ApplicationInfo::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ApplicationInfo();
    return ApplicationInfo(QJsonDocument::fromJson(file.readAll()).object());
}

std::optional<QString> ApplicationInfo::value(const QString &key) const
{
    const QJsonValue value = m_values.value(key);
    if (!value.isString() || value.toString().trimmed().isEmpty())
        return std::nullopt;
    return value.toString().trimmed();
}
