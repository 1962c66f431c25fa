/*
 * Tests WebAuthenticationSession, which opens a sign-in page through a UrlOpener and then waits
 * for one callback whose address and state match. It reports through a completion function exactly
 * once, with either the URL or an error. RecordingUrlOpener stores each page it is asked to open,
 * and init clears that list between tests. The static deliverCallback hands an address to the
 * pending session and returns whether one took it. Only one session is pending at a time: starting
 * a new one cancels the earlier one with canceledLogin.
 */
#include "RecordingUrlOpener.h"
#include "TestMain.h"

#include "platform/WebAuthenticationSession.h"

#include <QSignalSpy>

namespace {
const QUrl kCallback(QStringLiteral("brisvel-macos://auth/callback"));
const QUrl kPage(QStringLiteral("https://id.example.com/oauth/authorize?client_id=x"));

// Collects what the completion function received.
struct Outcome
{
    // Counts the completions so tests can check that a session ends exactly once.
    int calls = 0;
    std::optional<QUrl> url;
    std::optional<GenericError> error;
};
} // namespace

class TestWebAuthenticationSession : public QObject
{
    Q_OBJECT
private:
    RecordingUrlOpener browser;

    // The completion captures outcome by reference, so outcome must outlive the session. Every
    // session here expects the state "st4te".
    std::unique_ptr<WebAuthenticationSession> makeSession(Outcome &outcome, const QUrl &page = kPage)
    {
        return std::make_unique<WebAuthenticationSession>(browser, page, kCallback, QStringLiteral("st4te"),
            [&outcome](std::optional<QUrl> url, std::optional<GenericError> error) {
                ++outcome.calls;
                outcome.url = url;
                outcome.error = error;
            });
    }

private Q_SLOTS:
    void init() { browser.opened.clear(); }

    void opensThePageAndTakesOneCallback()
    {
        Outcome outcome;
        auto session = makeSession(outcome);
        QVERIFY(session->start());
        QCOMPARE(browser.opened, QList<QUrl>{kPage});
        QVERIFY(session->isPending());

        const QUrl callback(QStringLiteral("brisvel-macos://auth/callback?state=st4te&code=one"));
        QVERIFY(WebAuthenticationSession::deliverCallback(callback));
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.url, callback);
        QVERIFY(!outcome.error);
        // Used once.
        QVERIFY(!session->isPending());
        // A second callback with the same state is refused once the session has finished.
        QVERIFY(!WebAuthenticationSession::deliverCallback(QUrl(QStringLiteral("brisvel-macos://auth/callback?state=st4te&code=two"))));
        QCOMPARE(outcome.calls, 1);
    }

    void callbackWithoutPendingSessionIsIgnored()
    {
        // With no session at all, nothing takes the callback.
        QVERIFY(!WebAuthenticationSession::deliverCallback(QUrl(QStringLiteral("brisvel-macos://auth/callback?state=st4te&code=x"))));
        Outcome outcome;
        {
            auto session = makeSession(outcome);
            QVERIFY(session->start());
        }
        // A destroyed session never hears of it either.
        QVERIFY(!WebAuthenticationSession::deliverCallback(QUrl(QStringLiteral("brisvel-macos://auth/callback?state=st4te&code=x"))));
        // A session destroyed while pending does not take callbacks and does not call its
        // completion.
        QCOMPARE(outcome.calls, 0);
    }

    void otherAddressesLeaveTheSessionPending_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("other path") << "brisvel-macos://auth/elsewhere?state=st4te&code=x";
        QTest::newRow("other host") << "brisvel-macos://other/callback?state=st4te&code=x";
        QTest::newRow("other scheme") << "https://auth/callback?code=x";
        // Another sign-in's callback (an older tab), or one without a state.
        QTest::newRow("other state") << "brisvel-macos://auth/callback?code=x&state=st4tf";
        // The state must match exactly; "st4te1" shows that a longer value starting with it is
        // refused.
        QTest::newRow("longer state") << "brisvel-macos://auth/callback?code=x&state=st4te1";
        QTest::newRow("no state") << "brisvel-macos://auth/callback?code=x";
    }

    void otherAddressesLeaveTheSessionPending()
    {
        QFETCH(QString, address);
        Outcome outcome;
        auto session = makeSession(outcome);
        QVERIFY(session->start());
        QVERIFY(!WebAuthenticationSession::deliverCallback(QUrl(address)));
        QCOMPARE(outcome.calls, 0);
        QVERIFY(session->isPending());
        session->cancel();
    }

    void newSessionCancelsTheEarlierOne()
    {
        Outcome first;
        Outcome second;
        auto one = makeSession(first);
        auto two = makeSession(second);
        // The second start finishes the first one at once with canceledLogin in errorDomain and no
        // URL, before any callback arrives.
        QVERIFY(one->start());
        QVERIFY(two->start());
        QCOMPARE(first.calls, 1);
        QVERIFY(!first.url);
        QVERIFY(first.error);
        QCOMPARE(first.error->info().domain, WebAuthenticationSession::errorDomain);
        QCOMPARE(first.error->info().code, int(WebAuthenticationSession::canceledLogin));
        QCOMPARE(second.calls, 0);
        // The callback then goes to the newer session only.
        QVERIFY(WebAuthenticationSession::deliverCallback(QUrl(QStringLiteral("brisvel-macos://auth/callback?state=st4te&code=y"))));
        QCOMPARE(second.calls, 1);
        QCOMPARE(first.calls, 1);
    }

    void cancelEndsOnce()
    {
        Outcome outcome;
        auto session = makeSession(outcome);
        QVERIFY(session->start());
        session->cancel();
        // A second cancel finds the session already ended and calls nothing.
        session->cancel();
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.error->info().code, int(WebAuthenticationSession::canceledLogin));
    }

    void pageThatCannotBeOpenedStillTakesItsCallback()
    {
        // No browser for this scheme: the user may still open the page by
        // hand, so the session waits for its callback.
        Outcome outcome;
        auto session = makeSession(outcome, QUrl(QStringLiteral("nobrowser://id.example.com/authorize")));
        // start() returns false when the opener cannot open this page, yet the session keeps
        // waiting for its callback.
        QVERIFY(!session->start());
        QVERIFY(session->isPending());
        QCOMPARE(outcome.calls, 0);
        // Here the state comes after the code, so the match does not depend on the order of the
        // query items.
        const QUrl callback(kCallback.toString() + QStringLiteral("?code=c0de&state=st4te"));
        QVERIFY(WebAuthenticationSession::deliverCallback(callback));
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.url, std::optional<QUrl>(callback));
    }

    void invalidPageIsNotPending()
    {
        Outcome outcome;
        // An empty page address leaves nothing pending and calls no completion.
        auto session = makeSession(outcome, QUrl());
        QVERIFY(!session->start());
        QVERIFY(!session->isPending());
        QCOMPARE(outcome.calls, 0);
    }

    void browserFoundMissingLaterIsTold()
    {
        // An opener that hears only afterwards that no browser took the page.
        struct LateFailingOpener : UrlOpener
        {
            // Holds the failure notice the session passed in, so the test can fire it later.
            std::function<void()> notOpened;
            bool openUrl(const QUrl &) override { return true; }
            // Claims success now and keeps the notice, which stands for a browser that turns out
            // to be missing only afterwards.
            bool openUrlReportingFailure(const QUrl &, std::function<void()> whenNotOpened) override
            {
                notOpened = std::move(whenNotOpened);
                return true;
            }
        } opener;
        Outcome outcome;
        WebAuthenticationSession session(opener, kPage, kCallback, QStringLiteral("st4te"),
                                         [&outcome](std::optional<QUrl>, std::optional<GenericError>) { ++outcome.calls; });
        QSignalSpy notOpened(&session, &WebAuthenticationSession::browserNotOpened);
        QVERIFY(session.start());
        QVERIFY(notOpened.isEmpty());
        QVERIFY(opener.notOpened);
        // The late notice emits browserNotOpened, but the session stays pending because the user
        // may still open the page by hand.
        opener.notOpened();
        QCOMPARE(notOpened.size(), 1);
        QVERIFY(session.isPending());
        // Once the session has ended, a late word changes nothing.
        session.cancel();
        // After cancel, the notice emits nothing more; the single completion call comes from the
        // cancel.
        opener.notOpened();
        QCOMPARE(notOpened.size(), 1);
        QCOMPARE(outcome.calls, 1);
    }
};

BRISVEL_TEST_MAIN(TestWebAuthenticationSession)
#include "tst_webauthenticationsession.moc"
