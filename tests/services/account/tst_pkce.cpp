/*
 * Checks the PKCE pieces of sign-in: verifiers and state strings are fixed-length draws from
 * Pkce::verifierAlphabet, distinct and evenly spread; the S256 challenge matches a known value for
 * a known verifier; and AuthorizeAddress::build turns the configured identity host and client id
 * into an authorize address with exactly seven query items in a fixed order. The address tests
 * write configuration through TestConfig before reading DeploymentConfig::current(), so each data
 * row sees its own host and client id.
 */
#include "TestConfig.h"
#include "TestMain.h"

#include "services/api/DeploymentConfig.h"
#include "services/account/AuthorizeAddress.h"
#include "services/account/Pkce.h"

#include <QSet>
#include <QUrlQuery>

class TestPkce : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void verifierIsDrawnFromTheAlphabet()
    {
        QSet<QString> seen;
        // 200 draws must give 200 distinct verifiers, and a single repeat fails the count below.
        for (int i = 0; i < 200; ++i) {
            const QString verifier = Pkce::generateCodeVerifier();
            QCOMPARE(verifier.size(), 64);
            for (const QChar c : verifier)
                QVERIFY2(Pkce::verifierAlphabet.contains(c), qPrintable(verifier));
            seen.insert(verifier);
        }
        QCOMPARE(seen.size(), 200);
    }

    void verifierCharactersAreUniform()
    {
        // Taking a random byte modulo 66 would make the first 58 characters a third
        // likelier than the last 8; uniform drawing gives each about 1/66.
        QHash<QChar, int> counts;
        // 3000 verifiers of 64 characters make 192000 draws; spread over 66 characters that is
        // about 2909 each, so the 15% band allows roughly 2473 to 3345.
        constexpr int verifiers = 3000;
        for (int i = 0; i < verifiers; ++i) {
            for (const QChar c : Pkce::generateCodeVerifier())
                ++counts[c];
        }
        const double expected = verifiers * 64.0 / 66.0; // about 2909
        double first = 0;
        double last = 0;
        for (int i = 0; i < 66; ++i) {
            const int n = counts.value(Pkce::verifierAlphabet.at(i));
            QVERIFY2(n > expected * 0.85 && n < expected * 1.15,
                     qPrintable(QStringLiteral("%1: %2").arg(Pkce::verifierAlphabet.at(i)).arg(n)));
            (i < 58 ? first : last) += n;
        }
        // With a byte modulo 66, 256 = 3 * 66 + 58, so the first 58 characters would get 4 byte
        // values each and the last 8 only 3, a ratio near 1.33 that this 5% band rejects even
        // where each single count might pass.
        const double ratio = (first / 58.0) / (last / 8.0);
        QVERIFY2(ratio > 0.95 && ratio < 1.05, qPrintable(QString::number(ratio)));
    }

    void challengeIsS256()
    {
        // The example of RFC 7636, appendix B.
        QCOMPARE(Pkce::generateCodeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        // SHA-256 gives 32 bytes, which base64url writes as 43 characters once the one padding '='
        // is left off; the checks also rule out the '+' and '/' of plain base64, and a second call
        // proves the challenge depends only on the verifier.
        for (int i = 0; i < 50; ++i) {
            const QString verifier = Pkce::generateCodeVerifier();
            const QString challenge = Pkce::generateCodeChallenge(verifier);
            QCOMPARE(challenge.size(), 43);
            QVERIFY(!challenge.contains(QLatin1Char('=')) && !challenge.contains(QLatin1Char('+'))
                    && !challenge.contains(QLatin1Char('/')));
            QCOMPARE(Pkce::generateCodeChallenge(verifier), challenge);
        }
    }

    void authorizeAddressCarriesSevenItems_data()
    {
        QTest::addColumn<QString>("identityUrl");
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("expected");
        const QString challenge = QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
        // The state's -, _, . and ~ stay unencoded in the expected address.
        const QString query = QStringLiteral("?client_id=%1&response_type=code&redirect_uri=brisvel-macos://auth/callback"
                                             "&scope=openid%20profile%20email&code_challenge=") + challenge
                            + QStringLiteral("&code_challenge_method=S256&state=st4te-_.~");
        QTest::newRow("production") << "https://id.brisvel.com" << "k7Qm2Xw9Rb4Tn8Lc"
                                    << "https://id.brisvel.com/oauth/authorize" + query.arg("k7Qm2Xw9Rb4Tn8Lc");
        // A base path and port are kept, and the trailing slash is not doubled before
        // oauth/authorize.
        QTest::newRow("base path and port kept") << "http://127.0.0.1:8080/idp/" << "dev"
                                                 << "http://127.0.0.1:8080/idp/oauth/authorize" + query.arg("dev");
        // A client id from configuration can never add or change items.
        QTest::newRow("client id encoded") << "https://id.brisvel.com" << "a b&scope=x+y#z"
                                           << "https://id.brisvel.com/oauth/authorize"
                                                  + query.arg("a%20b%26scope%3Dx%2By%23z");
    }

    void authorizeAddressCarriesSevenItems()
    {
        QFETCH(QString, identityUrl);
        QFETCH(QString, clientId);
        QFETCH(QString, expected);
        TestConfig config(QUrl(QStringLiteral("http://127.0.0.1:1")));
        config.set(QStringLiteral("production.identityUrl"), identityUrl);
        config.set(QStringLiteral("production.oauthClientId"), clientId);
        const auto url = AuthorizeAddress::build(DeploymentConfig::current().production,
                                                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"),
                                                 QStringLiteral("st4te-_.~"));
        QVERIFY(url);
        // In the third row the client id's space, &, =, + and # become %20, %26, %3D, %2B and %23,
        // so none of them can start a new item or a fragment.
        QCOMPARE(url->toString(QUrl::FullyEncoded), expected);

        const QUrlQuery query(*url);
        const auto items = query.queryItems(QUrl::FullyDecoded);
        // Decoding the items checks the same from the other side: still seven, in order, and the
        // client id decodes back to exactly what was configured.
        QCOMPARE(items.size(), 7);
        QStringList names;
        for (const auto &item : items)
            names.append(item.first);
        QCOMPARE(names, QStringList({"client_id", "response_type", "redirect_uri", "scope", "code_challenge",
                                     "code_challenge_method", "state"}));
        QCOMPARE(query.queryItemValue(QStringLiteral("client_id"), QUrl::FullyDecoded), clientId);
        QCOMPARE(query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded), QStringLiteral("openid profile email"));
    }

    void stateIsRandomFromTheAlphabet()
    {
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString state = Pkce::generateState();
            // State strings are 32 characters from the same alphabet, and all 200 must differ.
            QCOMPARE(state.size(), 32);
            for (const QChar c : state)
                QVERIFY(Pkce::verifierAlphabet.contains(c));
            seen.insert(state);
        }
        QCOMPARE(seen.size(), 200);
    }

    void noAuthorizeAddressWithoutIdentityHost()
    {
        EnvironmentHosts hosts;
        hosts.oauthClientId = QStringLiteral("id");
        // With only a client id and no identity host, build gives no address.
        QVERIFY(!AuthorizeAddress::build(hosts, QStringLiteral("challenge"), QStringLiteral("state")));
    }
};

BRISVEL_TEST_MAIN(TestPkce)
#include "tst_pkce.moc"
