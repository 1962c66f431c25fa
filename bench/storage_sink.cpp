// A storage stand-in for the benchmark: answers each PUT or POST only after it has
// read the whole body, and keeps nothing. One thread per connection, keep-alive,
// "Expect: 100-continue" honoured, so curl and the engine meet the same peer.
//   storage_sink            prints its port on stdout, then serves until killed
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBufferBytes = 1 << 20;
constexpr size_t kMaxHeadBytes = 64 * 1024;

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The value of a header in a request head, lower-case name given; empty when absent.
std::string headerValue(const std::string &head, const char *name)
{
    size_t at = 0;
    const size_t length = std::strlen(name);
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (head.size() - at > length && strncasecmp(head.c_str() + at, name, length) == 0
            && head[at + length] == ':') {
            size_t start = at + length + 1;
            while (start < head.size() && head[start] == ' ')
                ++start;
            return head.substr(start, head.find("\r\n", start) - start);
        }
    }
    return {};
}

void serve(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> buffer(kBufferBytes);
    std::string pending; // bytes read past the last request
    for (;;) {
        size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            if (pending.size() > kMaxHeadBytes)
                goto done;
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                goto done;
            pending.append(buffer.data(), size_t(n));
        }
        {
            const std::string head = pending.substr(0, headEnd + 2);
            pending.erase(0, headEnd + 4);
            long long remaining = std::atoll(headerValue(head, "content-length").c_str());
            if (strcasecmp(headerValue(head, "expect").c_str(), "100-continue") == 0) {
                static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                if (!sendAll(fd, kContinue, sizeof kContinue - 1))
                    goto done;
            }
            const long long buffered = std::min<long long>(remaining, (long long)pending.size());
            pending.erase(0, size_t(buffered));
            remaining -= buffered;
            while (remaining > 0) {
                const ssize_t n = ::recv(fd, buffer.data(), size_t(std::min<long long>(remaining, (long long)buffer.size())), 0);
                if (n <= 0)
                    goto done;
                remaining -= n;
            }
            static const char kAnswer[] = "HTTP/1.1 200 OK\r\nETag: \"bench-etag\"\r\nContent-Length: 0\r\n\r\n";
            if (!sendAll(fd, kAnswer, sizeof kAnswer - 1))
                goto done;
        }
    }
done:
    ::close(fd);
}

} // namespace

int main()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 1024) != 0) {
        std::perror("storage_sink");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            std::thread(serve, fd).detach();
    }
}
