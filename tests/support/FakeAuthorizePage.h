#pragma once

#include "FakeService.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class FakeIdentityHost;

// The identity host's authorize page ("/oauth/authorize") as a route on a
// FakeService: as if the user had signed in at once, it answers with a 302 to
// the redirect address the request named, carrying the next code (or an error).
class FakeAuthorizePage
{
public:
    explicit FakeAuthorizePage(FakeService &service);

    // The next answers carry "code=<code>" ...
    void answerWithCode(const QString &code) { m_code = code; m_error.clear(); }
    // ... or "error=<error>" (the user refused, say).
    void answerWithError(const QString &error) { m_error = error; m_code.clear(); }
    // Every answer carries a code of its own that `identity` exchanges once, so
    // the page serves any number of sign-ins.
    void issueCodesFor(FakeIdentityHost &identity);
    // Only this client with this redirect address is answered; any other
    // request gets 400 and no code (a code is never sent to an address the
    // client did not register).
    void registerClient(const QString &clientId, const QString &redirectUri);

private:
    FakeResponse answer(const RecordedRequest &request);

    QString m_code = QStringLiteral("authorization-code-1");
    QString m_error;
    FakeIdentityHost *m_identity = nullptr;
    int m_issued = 0;
    std::optional<std::pair<QString, QString>> m_client;
};
