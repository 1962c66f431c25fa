#include "platform/TcpConnection.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstring>
#include <linux/tcp.h> // the kernel's tcp_info: glibc's lacks the byte counters
#include <netinet/in.h>
#include <sys/socket.h>

namespace TcpConnection {

std::optional<Delivery> delivery(int socket)
{
    struct tcp_info info;
    std::memset(&info, 0, sizeof info);
    socklen_t length = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return std::nullopt;
    // An older kernel fills in less.
    if (length < offsetof(struct tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
    Delivery counted;
    counted.bytesAcked = info.tcpi_bytes_acked;
    counted.bytesReceived = info.tcpi_bytes_received;
    counted.segmentsUnacked = info.tcpi_unacked;
    if (length >= offsetof(struct tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes)
        counted.bytesUnsent = info.tcpi_notsent_bytes;
    return counted;
}

namespace {
// The port and address of an IPv4 or IPv6 socket address.
bool split(const sockaddr_storage &address, quint16 &port, QByteArray *bytes)
{
    if (address.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(address);
        port = ntohs(in.sin_port);
        if (bytes)
            *bytes = QByteArray(reinterpret_cast<const char *>(&in.sin_addr), sizeof in.sin_addr);
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        port = ntohs(in6.sin6_port);
        if (bytes)
            *bytes = QByteArray(reinterpret_cast<const char *>(&in6.sin6_addr), sizeof in6.sin6_addr);
        return true;
    }
    return false;
}
} // namespace

std::optional<Ends> ends(int socket)
{
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(socket, reinterpret_cast<sockaddr *>(&local), &localLength) != 0
        || ::getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
        return std::nullopt;
    Ends found;
    if (!split(local, found.localPort, nullptr) || !split(peer, found.peerPort, &found.peerAddress))
        return std::nullopt;
    return found;
}

QByteArray addressBytes(const char *text)
{
    if (!text)
        return {};
    in_addr v4;
    if (::inet_pton(AF_INET, text, &v4) == 1)
        return QByteArray(reinterpret_cast<const char *>(&v4), sizeof v4);
    in6_addr v6;
    if (::inet_pton(AF_INET6, text, &v6) == 1)
        return QByteArray(reinterpret_cast<const char *>(&v6), sizeof v6);
    return {};
}

bool limitUnsentBytes(int socket, int bytes)
{
    return ::setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes) == 0;
}

} // namespace TcpConnection
