/*
 * Records HTTP requests on a loopback port chosen by the kernel and answers each with a fixed
 * status. The constructor binds and listens, then starts serve on a thread. serve accepts one
 * connection at a time, reads headers and a Content-Length body, appends the parsed request under
 * mutex_, replies and closes. The destructor sets stop_, which serve checks at least every 50 ms,
 * joins the thread and closes the listening socket.
 */
#include "httpsink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qdtest {

HttpSink::HttpSink(int status)
    : status_(status)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket() failed");
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
        ::close(fd_);
        throw std::runtime_error("bind() failed");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HttpSink::~HttpSink()
{
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

QList<HttpRequest> HttpSink::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void HttpSink::serve()
{
    while (!stop_) {
        pollfd p { fd_, POLLIN, 0 };
        // The 50 ms timeout bounds how long the destructor waits for the loop to notice stop_.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        QByteArray data;
        qsizetype headerEnd = -1;
        qsizetype length = 0;
        char buf[4096];
        for (;;) {
            pollfd q { c, POLLIN, 0 };
            // A client that stays silent for 5 seconds or closes ends the read with whatever
            // arrived.
            if (::poll(&q, 1, 5000) <= 0)
                break;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            data.append(buf, n);
            if (headerEnd < 0) {
                headerEnd = data.indexOf("\r\n\r\n");
                // Content-Length is matched case-insensitively; without it the length stays 0 and
                // reading stops at the blank line.
                if (headerEnd >= 0) {
                    for (const QByteArray& line : data.left(headerEnd).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                }
            }
            // Example: headers ending at offset 100 with Content-Length 20 need 124 bytes: 100,
            // the 4-byte blank line and the body.
            if (headerEnd >= 0 && data.size() >= headerEnd + 4 + length)
                break;
        }
        HttpRequest r;
        // Without a header end, left(-1) returns all the data, so the request line is still parsed
        // and the body stays empty.
        const QList<QByteArray> lines = data.left(headerEnd).split('\n');
        if (!lines.isEmpty()) {
            // Method and path are the first two space-separated words of the request line; missing
            // ones stay empty.
            const QList<QByteArray> first = lines.first().trimmed().split(' ');
            r.method = first.value(0);
            r.path = first.value(1);
        }
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("content-type:"))
                r.contentType = line.mid(13).trimmed();
        r.body = headerEnd >= 0 ? data.mid(headerEnd + 4) : QByteArray();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.append(r);
        }
        // Every reply carries a 2-byte body and asks to close; MSG_NOSIGNAL avoids SIGPIPE when
        // the client has already gone.
        const QByteArray reply = "HTTP/1.1 " + QByteArray::number(status_)
            + " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
        ::send(c, reply.constData(), static_cast<size_t>(reply.size()), MSG_NOSIGNAL);
        ::close(c);
    }
}

} // namespace qdtest
