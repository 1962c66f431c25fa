#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The application's information resource: values fixed when the program is
// built (the update feed address and the key that signs it), compiled in as a
// JSON document. Nothing at run time can change them.
class ApplicationInfo
{
public:
    static inline const QString resourcePath = QStringLiteral(":/app/Info.json");
    static inline const QString resourceName = QStringLiteral("Info.json");
    static inline const QString updateFeedUrlKey = QStringLiteral("UpdateFeedURL");
    static inline const QString updatePublicKeyKey = QStringLiteral("UpdatePublicEDKey");

    explicit ApplicationInfo(QJsonObject values = {}) : m_values(std::move(values)) {}
    // Reads the document at `path`; an unreadable one has no values.
    static ApplicationInfo load(const QString &path = resourcePath);

    // None when the key is missing, not text or empty (a build that was not
    // given the value writes it empty).
    std::optional<QString> value(const QString &key) const;

private:
    QJsonObject m_values;
};
