/*
 * Builds the browser sign-in address from the identity host's URL. It keeps that URL's scheme,
 * host and base path, appends the authorize path and writes the seven query items itself with
 * explicit percent-encoding. It gives none when the identity URL or the finished address is
 * invalid.
 */
#include "services/account/AuthorizeAddress.h"

#include "services/api/DeploymentConfig.h"

#include <QList>
#include <QPair>

std::optional<QUrl> AuthorizeAddress::build(const EnvironmentHosts &hosts, const QString &codeChallenge,
                                            const QString &state)
{
    QUrl url = hosts.identityUrl;
    // An identity URL without a host, such as an empty or relative one, gives no address.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;

    QString basePath = url.path();
    // Trailing slashes are dropped, so a base path of "/id/" gives "/id/oauth/authorize" rather
    // than "/id//oauth/authorize". An empty path gives "/oauth/authorize".
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + QStringLiteral("/oauth/authorize"));

    const QList<QPair<QString, QString>> items = {
        {QStringLiteral("client_id"), hosts.oauthClientId},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("redirect_uri"), redirectURI},
        {QStringLiteral("scope"), scope},
        {QStringLiteral("code_challenge"), codeChallenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("state"), state},
    };
    // Blanks become %20; ":" and "/" may stay, as in any query. "+", "&", "="
    // and "#" are always encoded, so no value can add an item of its own.
    QStringList pairs;
    for (const auto &[name, value] : items)
        pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value, ":/")));
    // The query is parsed strictly: one QUrl rejects makes the URL invalid, and the check below
    // then turns that into none.
    url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    // Any fragment carried over from the identity URL is dropped.
    url.setFragment(QString());
    if (!url.isValid())
        return std::nullopt;
    return url;
}
