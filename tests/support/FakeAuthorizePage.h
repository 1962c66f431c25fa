#pragma once

#include "FakeService.h"

#include <QString>
#include <QUrl>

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

private:
    FakeResponse answer(const RecordedRequest &request) const;

    QString m_code = QStringLiteral("authorization-code-1");
    QString m_error;
};
