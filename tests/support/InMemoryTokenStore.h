#pragma once

#include "services/account/TokenStore.h"

// A token store in memory for unit tests that should not touch the keyring.
// Operations complete at once, so they run in the order they were called.
class InMemoryTokenStore : public TokenStore
{
    Q_OBJECT
public:
    using TokenStore::TokenStore;

    QCoro::Task<StoredTokens> loadTokens() override
    {
        ++loadCount;
        // A copy: QCoro moves from any non-const lvalue given to co_return.
        co_return StoredTokens(tokens);
    }
    QCoro::Task<> saveTokens(QString accessToken, std::optional<QString> refreshToken) override
    {
        ++saveCount;
        tokens.accessToken = accessToken;
        if (refreshToken)
            tokens.refreshToken = refreshToken;
        co_return;
    }
    QCoro::Task<> deleteTokens() override
    {
        ++deleteCount;
        tokens = {};
        co_return;
    }

    StoredTokens tokens;
    int loadCount = 0;
    int saveCount = 0;
    int deleteCount = 0;
};
