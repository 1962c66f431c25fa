#include "ThreadedHttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

ThreadedHttpServer::ThreadedHttpServer()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listener, 16);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

ThreadedHttpServer::~ThreadedHttpServer()
{
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    ::close(m_listener);
    {
        std::lock_guard lock(m_mutex);
        for (int socket : m_openSockets)
            ::shutdown(socket, SHUT_RDWR);
    }
    for (std::thread &connection : m_connections)
        connection.join();
}

void ThreadedHttpServer::setAnswer(const QByteArray &path, Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.insert(path, std::move(answer));
}

QUrl ThreadedHttpServer::url(const QByteArray &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port) + QString::fromLatin1(path));
}

void ThreadedHttpServer::acceptLoop()
{
    while (!m_stopping) {
        const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            ::close(socket);
            return;
        }
        m_openSockets.push_back(socket);
        m_connections.emplace_back([this, socket] { serve(socket); });
    }
}

namespace {

bool sendAll(int socket, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size_t(size), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

// A gzip stream that is written a piece at a time and never ends.
class GzipStream
{
public:
    GzipStream()
    {
        // 15 + 16: the gzip wrapper, not zlib's.
        deflateInit2(&m_stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    }
    ~GzipStream() { deflateEnd(&m_stream); }
    GzipStream(const GzipStream &) = delete;
    GzipStream &operator=(const GzipStream &) = delete;

    // `data` compressed; flushed (Z_SYNC_FLUSH) so the reader can unpack all
    // of it at once, or the stream's end (Z_FINISH).
    QByteArray next(const QByteArray &data, int flush = Z_SYNC_FLUSH)
    {
        QByteArray out;
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        m_stream.avail_in = uInt(data.size());
        char buffer[16 * 1024];
        do {
            m_stream.next_out = reinterpret_cast<Bytef *>(buffer);
            m_stream.avail_out = sizeof buffer;
            deflate(&m_stream, flush);
            out.append(buffer, qsizetype(sizeof buffer - m_stream.avail_out));
        } while (m_stream.avail_out == 0);
        return out;
    }

    // `bytes` zeros compressed and flushed, without holding them all.
    QByteArray zeros(qint64 bytes)
    {
        const QByteArray block(qMin<qint64>(bytes, 64 * 1024), '\0');
        QByteArray out;
        for (qint64 done = 0; done < bytes; done += block.size())
            out += next(block, done + block.size() >= bytes ? Z_SYNC_FLUSH : Z_NO_FLUSH);
        return out;
    }

private:
    z_stream m_stream{};
};

} // namespace

QList<QByteArray> ThreadedHttpServer::requestHeads() const
{
    std::lock_guard lock(m_mutex);
    return m_heads;
}

void ThreadedHttpServer::serve(int socket)
{
    QByteArray head;
    char buffer[4096];
    while (!head.contains("\r\n\r\n") && head.size() < 64 * 1024) {
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        head.append(buffer, got);
    }
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray path = requestLine.size() >= 2 ? requestLine.at(1) : QByteArray();
    std::optional<Answer> answer;
    {
        std::lock_guard lock(m_mutex);
        m_heads.append(head.left(head.indexOf("\r\n\r\n")));
        if (m_answers.contains(path))
            answer = m_answers.value(path);
    }

    if (!answer) {
        const QByteArray notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(socket, notFound.constData(), notFound.size());
    } else if (!answer->endless) {
        GzipStream gzip;
        const QByteArray body = answer->gzip ? gzip.next(answer->body, Z_FINISH) : answer->body;
        const QByteArray coding = answer->gzip ? QByteArray("gzip") : answer->contentEncoding;
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                + (coding.isEmpty() ? QByteArray() : "Content-Encoding: " + coding + "\r\n")
                                + (answer->chunked ? QByteArray("Transfer-Encoding: chunked\r\n")
                                                   : "Content-Length: " + QByteArray::number(body.size()) + "\r\n")
                                + "Connection: close\r\n\r\n";
        if (!answer->chunked) {
            const QByteArray out = head + body;
            if (sendAll(socket, out.constData(), out.size()))
                m_bodyBytesSent += body.size();
        } else {
            bool open = sendAll(socket, head.constData(), head.size());
            for (qsizetype at = 0; open && at < body.size() && !m_stopping; at += answer->pieceBytes) {
                const QByteArray piece = body.mid(at, answer->pieceBytes);
                const QByteArray chunk = QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
                open = sendAll(socket, chunk.constData(), chunk.size());
                if (open)
                    m_bodyBytesSent += piece.size();
                std::this_thread::sleep_for(std::chrono::milliseconds(answer->pauseMs));
            }
            if (open)
                sendAll(socket, "0\r\n\r\n", 5);
        }
    } else {
        ++m_endlessRunning;
        const QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                               + QByteArray(answer->gzip ? "Content-Encoding: gzip\r\n" : "")
                               + QByteArray(answer->chunked ? "Transfer-Encoding: chunked\r\n" : "")
                               + "Connection: close\r\n\r\n";
        // Compressed, the first piece carries the stream's header; every later
        // one unpacks to zeros after zeros alone, so one compressed copy of it
        // serves them all (each ends flushed on a whole byte).
        GzipStream gzip;
        const auto framed = [&answer](const QByteArray &piece) {
            return answer->chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece;
        };
        const QByteArray firstPiece = answer->gzip ? gzip.zeros(answer->pieceBytes) : QByteArray(answer->pieceBytes, 'x');
        const QByteArray laterPiece = answer->gzip ? gzip.zeros(answer->pieceBytes) : firstPiece;
        const QByteArray first = framed(firstPiece);
        const QByteArray later = framed(laterPiece);
        bool open = sendAll(socket, out.constData(), out.size());
        bool sentFirst = false;
        while (open && !m_stopping) {
            const QByteArray &piece = sentFirst ? later : first;
            open = sendAll(socket, piece.constData(), piece.size());
            if (open)
                m_bodyBytesSent += (sentFirst ? laterPiece : firstPiece).size();
            sentFirst = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(answer->pauseMs));
        }
        --m_endlessRunning;
    }
    {
        std::lock_guard lock(m_mutex);
        m_openSockets.remove(socket);
    }
    ::close(socket);
}
