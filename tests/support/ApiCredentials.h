#pragma once

#include "services/api/Endpoint.h"

#include <QString>
#include <optional>

// The API client's credentials are process-wide: every request, the realtime
// socket and the report scrubber read them. A test that needs them declares one
// of these; it starts from none (plus what it is given) and takes them all away
// again when it goes, whatever the test set in between.
class ApiCredentials
{
public:
    explicit ApiCredentials(const std::optional<QString> &token = std::nullopt,
                            const std::optional<QString> &tenantId = std::nullopt)
    {
        clear();
        Endpoint::setAccessToken(token);
        Endpoint::setTenantId(tenantId);
    }
    ~ApiCredentials() { clear(); }

    ApiCredentials(const ApiCredentials &) = delete;
    ApiCredentials &operator=(const ApiCredentials &) = delete;

private:
    static void clear()
    {
        Endpoint::setAccessToken(std::nullopt);
        Endpoint::setTenantId(std::nullopt);
        Endpoint::setAuthenticator(nullptr);
    }
};
