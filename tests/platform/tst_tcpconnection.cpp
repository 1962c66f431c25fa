#include "TestMain.h"

#include "platform/TcpConnection.h"

#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback connection whose receiving side reads only when told, with a small
// receive buffer: what the sender writes beyond it waits in the sender's kernel.
struct Loopback
{
    // -1 marks a descriptor that is not open; the destructor closes only those that are 0 or
    // above.
    int listener = -1;
    int sender = -1;
    int receiver = -1;
    quint16 port = 0;

    Loopback()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set on the listener before any connection so that the accepted receiver inherits the
        // small buffer.
        const int small = 4096;
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // The port is left at 0, so bind picks a free one; getsockname then reads it back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        // The sender is created here but connected only in connect(). This lets a test limit it
        // first, or query an unconnected socket.
        sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    bool connect()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(sender, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        // The connection is already complete, so accept4 takes it from the backlog of 1 at once.
        receiver = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::fcntl(sender, F_SETFL, O_NONBLOCK);
        return receiver >= 0;
    }
    // Writes until the sender's kernel takes no more; the bytes written.
    qint64 fill()
    {
        // fill() sends 64 KiB chunks. A result of 0 or less with EAGAIN/EWOULDBLOCK means the
        // kernel is full and the total is returned; any other error gives -1. MSG_NOSIGNAL turns a
        // closed peer into an error instead of SIGPIPE.
        const QByteArray chunk(64 * 1024, 'x');
        qint64 written = 0;
        for (;;) {
            const ssize_t n = ::send(sender, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            if (n <= 0)
                return errno == EAGAIN || errno == EWOULDBLOCK ? written : -1;
            written += n;
        }
    }
    ~Loopback()
    {
        for (int fd : {listener, sender, receiver}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
};

} // namespace

class TestTcpConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deliveryCountsWhatCrossedNotWhatWasWritten()
    {
        Loopback link;
        QVERIFY(link.connect());
        const qint64 written = link.fill();
        // More than 128 KiB must be queued so that most of it is clearly still waiting, not
        // acknowledged.
        QVERIFY(written > 128 * 1024);
        std::optional<TcpConnection::Delivery> counted = TcpConnection::delivery(link.sender);
        QVERIFY(counted);
        // The receiver has read nothing: most of it waits on the sender's side.
        QVERIFY2(qint64(counted->bytesAcked) < written / 2, qPrintable(QString::number(counted->bytesAcked)));
        QVERIFY(counted->bytesUnsent > 0);
        QVERIFY(!counted->allAcknowledged());

        QByteArray into(64 * 1024, Qt::Uninitialized);
        qint64 read = 0;
        // recv is blocking on the receiver, so the loop reads until it has as many bytes as fill()
        // reported.
        while (read < written) {
            const ssize_t n = ::recv(link.receiver, into.data(), size_t(into.size()), 0);
            QVERIFY(n > 0);
            read += n;
        }
        // Acknowledgements arrive later than the reads, so the count is polled until it covers
        // everything written.
        QTRY_VERIFY(qint64(TcpConnection::delivery(link.sender)->bytesAcked) >= written);
        QCOMPARE(TcpConnection::delivery(link.sender)->bytesUnsent, quint64(0));
        QTRY_VERIFY(TcpConnection::delivery(link.sender)->allAcknowledged());

        // Six bytes go the other way, and the sender's bytesReceived must count exactly them.
        QCOMPARE(::send(link.receiver, "answer", 6, MSG_NOSIGNAL), ssize_t(6));
        QTRY_COMPARE(TcpConnection::delivery(link.sender)->bytesReceived, quint64(6));
    }

    void limitedSocketHoldsLittleUnsent()
    {
        Loopback link;
        constexpr int limit = 128 * 1024;
        // The limit is applied before connecting. fill() must still write something, because the
        // cap makes send stop early instead of failing outright.
        QVERIFY(TcpConnection::limitUnsentBytes(link.sender, limit));
        QVERIFY(link.connect());
        QVERIFY(link.fill() > 0);
        const std::optional<TcpConnection::Delivery> counted = TcpConnection::delivery(link.sender);
        QVERIFY(counted);
        // The kernel checks the limit per buffer it queues, so it may go over by one.
        QVERIFY2(counted->bytesUnsent <= quint64(2 * limit), qPrintable(QString::number(counted->bytesUnsent)));
    }

    void endsNameTheConnection()
    {
        Loopback link;
        QVERIFY(!TcpConnection::ends(link.sender)); // not connected yet
        QVERIFY(link.connect());
        const std::optional<TcpConnection::Ends> sender = TcpConnection::ends(link.sender);
        const std::optional<TcpConnection::Ends> receiver = TcpConnection::ends(link.receiver);
        QVERIFY(sender && receiver);
        QCOMPARE(sender->peerPort, link.port);
        QCOMPARE(sender->peerAddress, TcpConnection::addressBytes("127.0.0.1"));
        // The same connection seen from both sides: the receiver's peer port is the sender's local
        // port.
        QCOMPARE(receiver->peerPort, sender->localPort);
        // An invalid descriptor gives an empty result, not zeros.
        QVERIFY(!TcpConnection::delivery(-1));
    }

    void addressBytes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes");
        // IPv4 text becomes 4 bytes and IPv6 text 16 bytes, in network order. Host names are not
        // resolved, and they give an empty array, as do empty text and null.
        QTest::newRow("IPv4") << QByteArray("127.0.0.1") << QByteArray::fromHex("7f000001");
        QTest::newRow("IPv6") << QByteArray("::1") << QByteArray::fromHex("00000000000000000000000000000001");
        QTest::newRow("name") << QByteArray("localhost") << QByteArray();
        QTest::newRow("empty") << QByteArray("") << QByteArray();
    }

    void addressBytes()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(TcpConnection::addressBytes(text.constData()), bytes);
        QCOMPARE(TcpConnection::addressBytes(nullptr), QByteArray());
    }
};

BRISVEL_TEST_MAIN(TestTcpConnection)
#include "tst_tcpconnection.moc"
