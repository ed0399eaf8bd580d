/*
 * Probes a local TCP port and, when nothing answers, starts the Firebird service unit through
 * systemctl, then polls until the port answers or the caller's wait runs out. serverListening
 * resolves the host and tries each address with a short non-blocking connect. startFirebirdService
 * combines that probe with a spawned systemctl, which it reaps without blocking, or kills and
 * reaps if it is still running at the end.
 */
#include "platform/service/service.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn passes this environment on to systemctl.
extern char** environ;

namespace qd::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Gives the milliseconds until the deadline, or 0 once it has passed, so the result can go
// straight into a poll timeout or a sleep.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// A non-blocking connect waits at most timeoutMs for writability, then SO_ERROR tells whether the
// connection succeeded. A timeout or poll failure counts as not listening, and the socket is
// closed in every case.
bool connectOnce(const sockaddr* address, socklen_t length, int family, int timeoutMs)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = false;
    if (::connect(fd, address, length) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, timeoutMs) == 1) {
            int error = 0;
            socklen_t size = sizeof error;
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    ::close(fd);
    return ok;
}

bool systemdRuns()
{
    struct stat st{};
    // The folder exists only when systemd runs as the init system; finding systemctl alone does
    // not show that.
    return ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool serverListening(const QString& host, int port, int timeoutMs)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV keeps the port string from being looked up as a service name.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found) != 0)
        return false;
    bool ok = false;
    // Tries each resolved address in turn until one answers.
    for (addrinfo* a = found; a && !ok; a = a->ai_next)
        ok = connectOnce(a->ai_addr, a->ai_addrlen, a->ai_family, timeoutMs);
    ::freeaddrinfo(found);
    return ok;
}

bool startFirebirdService(int maxWaitMs, int port)
{
    // A negative wait counts as 0.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, maxWaitMs));
    const QString local = QStringLiteral("localhost");
    // The first probe waits between 1 and 200 ms: 200 for maxWaitMs 5000, and 1 for maxWaitMs 0.
    if (serverListening(local, port, std::min(200, std::max(1, maxWaitMs))))
        return true;
    const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (systemctl.isEmpty() || !systemdRuns())
        return false;

    const QByteArray program = QFile::encodeName(systemctl);
    // --no-ask-password: a password prompt would wait for ever; without the
    // right to start services the start simply fails.
    const char* argv[] = {program.constData(), "--no-ask-password", "start", kFirebirdServiceUnit, nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.constData(), nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;

    bool childDone = false;
    bool listening = false;
    for (;;) {
        if (!childDone) {
            int status = 0;
            // WNOHANG lets the port be probed while systemctl still runs. An abnormal or non-zero
            // exit ends the wait with false, and the child has then already been reaped.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                childDone = true;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    return false;
            }
        }
        // Each probe is capped at 100 ms and at the time left, with at least 1 ms.
        listening = serverListening(local, port, std::max(1, std::min(100, msLeft(deadline))));
        if (listening || msLeft(deadline) == 0)
            break;
        ::usleep(useconds_t(std::min(50, msLeft(deadline))) * 1000);
    }
    // Also taken when the port answered before systemctl exited. The child is killed and reaped
    // either way, retrying waitpid on EINTR, so no zombie is left behind.
    if (!childDone) {
        // A start that outlives the wait is abandoned: the caller was
        // promised a bounded wait.
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return listening;
}

} // namespace qd::platform
