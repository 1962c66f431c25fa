#pragma once

#include "platform/HttpClientPool.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>

// How the program's HTTP clients are made: every client gets its redirect
// policy, time-out and connection count here, replies are owned by whoever sent
// them and deleted after their end, and addresses are joined as text. Qt's
// defaults are wrong for us on each point: redirects to other hosts resend
// credentials, requests never time out, and QUrl::resolved() drops a base path.
class HttpClient : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // The longest silence: a request that moves no byte either way for
        // this long ends as timed out. Zero: no time-out (a stream that stays
        // open).
        std::chrono::milliseconds transferTimeout{60'000};
        // Requests carry credentials: a redirect may stay on the same origin only.
        QNetworkRequest::RedirectPolicy redirects = QNetworkRequest::SameOriginRedirectPolicy;
        // More than one lifts Qt's six connections per host and manager.
        int managerCount = 1;
        HttpClientPool::Cookies cookies = HttpClientPool::Cookies::Kept;
        // The longest one request may take as a whole, however its bytes
        // trickle in (the time-out above only bounds a silence); it ends as
        // timed out too. Zero: no bound.
        std::chrono::milliseconds wholeTimeout{0};
    };

    // Released with deleteLater(): a reply may still be inside its own signal.
    struct LaterDeleter
    {
        void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
    };
    using Reply = std::unique_ptr<QNetworkReply, LaterDeleter>;

    explicit HttpClient(Options options, QObject *parent = nullptr);

    // Which of its bounds ended a request; None for any other end (a caller's
    // abort, a refusal for size, a failure of the connection).
    enum class TimedOut { None, Silence, WholeTime };

    // A request to `url` with this client's time-outs and redirect policy
    // (the silence bound as its transfer time-out, which the client keeps
    // itself: Qt's ends in an abort nobody could tell from a caller's).
    QNetworkRequest request(const QUrl &url) const;
    // The whole-request bound of one request in place of its client's (a
    // download whose length is known ahead).
    static void setWholeTimeout(QNetworkRequest &request, std::chrono::milliseconds timeout);

    Reply send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body = {});
    Reply get(const QNetworkRequest &request) { return send(request, "GET"); }
    Reply post(const QNetworkRequest &request, const QByteArray &body) { return send(request, "POST", body); }

    // As above, for an answer read whole once the reply has finished, and
    // that may not grow beyond `maxAnswerBytes` (announced, on the wire, or
    // unpacked): it is taken out of the reply as each piece arrives and held
    // here, so Qt never holds more than a small buffer of it and this thread
    // frees nothing large; answer() hands it over. The reply ends as soon as
    // the answer passes the limit, so a broken or hostile server can neither
    // fill the memory nor hold the caller until the time-out, and
    // answerTooLarge() is then true (a compressed one may pass it unpacked
    // after the reply ended without an error). The answer is asked for as it is (no
    // compression); one a server compresses anyway (gzip, deflate) is
    // unpacked here within the same limit, a bounded step at a time with the
    // event loop running in between (so it can end after the reply has), and
    // one in a coding this program cannot unpack is kept out, with
    // answerUnreadable() saying why. Wait with answered(), not for the
    // reply's end.
    Reply send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body, qint64 maxAnswerBytes);
    Reply get(const QNetworkRequest &request, qint64 maxAnswerBytes) { return send(request, "GET", {}, maxAnswerBytes); }
    Reply post(const QNetworkRequest &request, const QByteArray &body, qint64 maxAnswerBytes)
    {
        return send(request, "POST", body, maxAnswerBytes);
    }

    // A GET whose answer the caller reads from the reply as it arrives (a
    // download written to a file): it ends as too large once more than
    // `maxAnswerBytes` are announced or have arrived, and Qt reads no more
    // than a small buffer ahead of the caller. The answer is asked for as it
    // is, and handed over as it came.
    Reply getStreamed(const QNetworkRequest &request, qint64 maxAnswerBytes);

    // Ends every request still under way as cancelled (OperationCanceledError)
    // and makes every answer still being read whole, resuming whoever waits
    // now: for the program's end, when no event loop runs to bring them.
    void endUnfinished();

    // Resumes once `reply` has ended and, where it was sent with a limit, its
    // answer is whole. The caller keeps the reply until then.
    static QCoro::Task<> answered(QNetworkReply *reply);
    // Calls `done` once, as answered() resumes; nothing once `context` is gone.
    // Called right after sending, before the reply can have ended.
    static void whenAnswered(QNetworkReply *reply, QObject *context, std::function<void()> done);

    // The answer of a reply sent with a limit, unpacked where it came
    // compressed: empty before it was answered(), and when it was too large
    // or unreadable.
    static QByteArray answer(const QNetworkReply &reply);
    // Only for a success: the body of any other status past the limit is
    // dropped (answer() empty), and the status tells what happened.
    static bool answerTooLarge(const QNetworkReply &reply);
    // The body of a status other than a success was past the limit and dropped.
    static bool answerBodyDropped(const QNetworkReply &reply);
    // A reply that one of its bounds ended still says OperationCanceledError
    // (the client ends it by an abort); this tells it from a caller's abort.
    static TimedOut timedOut(const QNetworkReply &reply);
    // The transfer itself failed (no connection, a time-out, a connection
    // lost mid-answer, an abort), whether or not a status had come: what came
    // of the answer is only part of it. Not so for any status but 2xx, whose
    // error Qt derives from the status, unless one of the reply's bounds
    // ended it.
    static bool failedInTransfer(const QNetworkReply &reply);
    // How much of the answer is held so far (unpacked), as it grows.
    static qint64 answerBytesHeld(const QNetworkReply &reply);
    // Why the answer could not be read ("it came compressed as \"br\", ..."),
    // or empty when it could.
    static QString answerUnreadable(const QNetworkReply &reply);

    // `base` with `path` appended to its path as text ("https://h/api" + "/v1/x"
    // gives "https://h/api/v1/x"); the query and fragment of `base` are dropped.
    static QUrl joinPath(const QUrl &base, const QString &path);

    const Options &options() const { return m_options; }

private:
    static QNetworkRequest askedAsItIs(const QNetworkRequest &request);
    static void limitStreamedAnswer(QNetworkReply *reply, qint64 maxBytes);
    static void giveReadBufferBehindTheStart(QNetworkReply *reply);
    // Runs the request's silence and whole-time bounds; what is sent goes
    // out without Qt's own transfer time-out.
    static QNetworkRequest withoutQtTimeout(const QNetworkRequest &request);
    static void boundTime(QNetworkReply *reply, std::chrono::milliseconds silence);

    const Options m_options;
    HttpClientPool m_pool;
};
