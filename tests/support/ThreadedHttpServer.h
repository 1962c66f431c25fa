#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QUrl>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

// An HTTP server on 127.0.0.1 with threads of its own, so it goes on sending
// while the test's thread is kept busy (FakeService answers from the test's
// event loop). Each path answers 200 with a fixed body, or with an endless one
// (no length, until the client goes away) written a piece at a time with a
// pause after each (a piece of one byte and a long pause: a trickle). Every answer closes its connection. An answer may come
// gzip-compressed whatever the request asked for, as a server may send it.
class ThreadedHttpServer
{
public:
    struct Answer
    {
        QByteArray body;
        bool endless = false;
        qint64 pieceBytes = 64 * 1024;
        int pauseMs = 1;
        // "Content-Encoding: gzip"; an endless body is then pieces of
        // `pieceBytes` zeros each, compressed to about a thousandth on the
        // wire: it grows a thousandfold once unpacked.
        bool gzip = false;
        // Sent as "Content-Encoding" with the body as it is given (already
        // compressed, or not at all), where gzip is off.
        QByteArray contentEncoding = {};
        // "Transfer-Encoding: chunked" (no length announced), one chunk of
        // `pieceBytes` at a time with the pause after each; a fixed body then
        // ends with the last chunk.
        bool chunked = false;
    };

    ThreadedHttpServer();
    ~ThreadedHttpServer();
    ThreadedHttpServer(const ThreadedHttpServer &) = delete;
    ThreadedHttpServer &operator=(const ThreadedHttpServer &) = delete;

    // Unknown paths answer 404.
    void setAnswer(const QByteArray &path, Answer answer);
    QUrl url(const QByteArray &path) const;

    // Body bytes the server got written so far, all answers together (as
    // they went on the wire: compressed where the answer is).
    qint64 bodyBytesSent() const { return m_bodyBytesSent.load(); }
    // The request heads received so far, oldest first.
    QList<QByteArray> requestHeads() const;
    // Endless answers still being written.
    int endlessAnswersRunning() const { return m_endlessRunning.load(); }

private:
    void acceptLoop();
    void serve(int socket);

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<qint64> m_bodyBytesSent{0};
    std::atomic<int> m_endlessRunning{0};
    mutable std::mutex m_mutex;
    QHash<QByteArray, Answer> m_answers;
    QList<QByteArray> m_heads;
    std::list<int> m_openSockets;
    std::list<std::thread> m_connections;
    std::thread m_acceptor;
};
