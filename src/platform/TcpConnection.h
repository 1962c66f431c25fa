#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// What the kernel knows of a connected TCP socket. Bytes written into a socket
// say little on a slow link: the kernel may hold megabytes of them unsent. The
// counters here move only when something crossed the link.
namespace TcpConnection {

struct Delivery
{
    quint64 bytesAcked = 0;    // of ours, acknowledged by the peer
    quint64 bytesReceived = 0; // of the peer's, received
    quint64 bytesUnsent = 0;   // written, not yet sent
    quint32 segmentsUnacked = 0; // sent, not yet acknowledged

    // Everything written has been sent and acknowledged.
    bool allAcknowledged() const { return bytesUnsent == 0 && segmentsUnacked == 0; }

    bool operator==(const Delivery &) const = default;
};

// None when `socket` is no TCP socket or the kernel does not count these.
std::optional<Delivery> delivery(int socket);

struct Ends
{
    quint16 localPort = 0;
    quint16 peerPort = 0;
    QByteArray peerAddress; // 4 or 16 bytes, network order

    bool operator==(const Ends &) const = default;
};

// None until the socket is connected.
std::optional<Ends> ends(int socket);

// An IPv4 or IPv6 address in text as the 4 or 16 bytes it stands for; empty
// when it is neither.
QByteArray addressBytes(const char *text);

// Makes the socket writable only while fewer than `bytes` written bytes wait
// unsent, so what the program has handed over stays near what has left.
bool limitUnsentBytes(int socket, int bytes);

} // namespace TcpConnection
