#pragma once

#include "services/api/Json.h"

#include <QString>
#include <optional>

// The signed-in user as GET "/v1/profile" sends it.
struct Profile
{
    QString id;
    QString firstName;
    QString lastName;
    QString email;
    std::optional<QString> avatarUrl;

    static auto jsonFields()
    {
        return std::tuple{Json::field("id", &Profile::id), Json::field("firstName", &Profile::firstName),
                          Json::field("lastName", &Profile::lastName), Json::field("email", &Profile::email),
                          Json::field("avatarUrl", &Profile::avatarUrl)};
    }
};
