#include "ThreadedHttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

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

} // namespace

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
        if (m_answers.contains(path))
            answer = m_answers.value(path);
    }

    if (!answer) {
        const QByteArray notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(socket, notFound.constData(), notFound.size());
    } else if (!answer->endless) {
        const QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                               + QByteArray::number(answer->body.size()) + "\r\nConnection: close\r\n\r\n" + answer->body;
        if (sendAll(socket, out.constData(), out.size()))
            m_bodyBytesSent += answer->body.size();
    } else {
        ++m_endlessRunning;
        const QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        const QByteArray piece(answer->pieceBytes, 'x');
        bool open = sendAll(socket, out.constData(), out.size());
        while (open && !m_stopping) {
            open = sendAll(socket, piece.constData(), piece.size());
            if (open)
                m_bodyBytesSent += piece.size();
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
