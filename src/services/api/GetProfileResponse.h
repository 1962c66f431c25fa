#pragma once

#include "services/api/Profile.h"

// Answer to GET "/v1/profile".
struct GetProfileResponse
{
    Profile user;

    static auto jsonFields() { return std::tuple{Json::field("user", &GetProfileResponse::user)}; }
};
