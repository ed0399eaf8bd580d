#pragma once
// A plain HTTP endpoint on loopback that records every request it gets and
// answers each with a fixed status. It serves from its own thread, so the
// code under test may block its caller while it posts.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

namespace qdtest {

struct HttpRequest {
    QByteArray method;
    QByteArray path;
    QByteArray contentType;
    QByteArray body;
};

class HttpSink {
public:
    explicit HttpSink(int status = 200);
    ~HttpSink();
    HttpSink(const HttpSink&) = delete;
    HttpSink& operator=(const HttpSink&) = delete;

    int port() const { return port_; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    QList<HttpRequest> requests() const;

private:
    void serve();
    int fd_ = -1;
    int port_ = 0;
    int status_ = 200;
    std::atomic<bool> stop_ { false };
    mutable std::mutex mutex_;
    QList<HttpRequest> requests_;
    std::thread thread_;
};

} // namespace qdtest
