#include "platform/service/service.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qd::platform;

namespace {

// A loopback listener on a free port.
class Listener {
public:
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(); }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(ServerListening, SeesAListenerAndItsAbsence)
{
    Listener l;
    ASSERT_GT(l.port(), 0);
    EXPECT_TRUE(serverListening("127.0.0.1", l.port(), 500));
    const int port = l.port();
    l.close();
    EXPECT_FALSE(serverListening("127.0.0.1", port, 500));
    EXPECT_FALSE(serverListening("no-such-host.invalid", port, 500));
}

// Whatever the machine offers (a running server, systemd or neither), the
// call answers within its bound and its answer matches the port.
TEST(FirebirdService, StartWaitIsBounded)
{
    QElapsedTimer t;
    t.start();
    const bool listening = startFirebirdService(800);
    EXPECT_LT(t.elapsed(), 800 + 1000);
    EXPECT_EQ(listening, serverListening("localhost", kFirebirdPort, 500));
}

// A local server on another port than 3050 ("localhost/3051:...") is found
// on its own port, at once, instead of waiting for 3050.
TEST(FirebirdService, StartLooksAtTheConnectionsPort)
{
    Listener l;
    ASSERT_GT(l.port(), 0);
    ASSERT_NE(l.port(), kFirebirdPort);
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(startFirebirdService(2000, l.port()));
    EXPECT_LT(t.elapsed(), 1000);
}

} // namespace
