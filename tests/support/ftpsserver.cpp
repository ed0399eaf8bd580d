/*
 * Starts a private vsftpd on loopback for explicit-TLS upload tests and tears it down again. The
 * constructor makes a temporary folder, two self-signed certificates and a configuration, then
 * forks; the child drops to nobody when run as root, sends its output to a log and execs vsftpd
 * with an OpenSSL configuration that holds TLS at 1.2. The parent polls the port until it answers,
 * the child exits or about five seconds pass. stop kills the process group the child created, and
 * the destructor also removes the folder.
 */
#include "ftpsserver.h"

#include "loopback.h"
#include "testenv.h"

#include "platform/files/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qdtest {
namespace {

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

void makeCertificate(const QString& dir, const QString& name, const QString& host)
{
    const bool ip = host.front().isDigit();
    const QString san = (ip ? QStringLiteral("IP:") : QStringLiteral("DNS:")) + host;
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
            dir + QLatin1Char('/') + name + QStringLiteral("-key.pem"), QStringLiteral("-out"),
            dir + QLatin1Char('/') + name + QStringLiteral(".pem"), QStringLiteral("-days"),
            QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + host,
            QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + san });
    // Output is merged so the exception carries openssl's messages; a run longer than 60 seconds
    // counts as a failure.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + openssl.readAll().toStdString());
}

} // namespace

bool FtpsServer::available()
{
    return QFileInfo(QString::fromLatin1(kVsftpd)).isExecutable()
        && !QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty();
}

FtpsServer::FtpsServer(const QString& certHost)
{
    // As root the server later runs as nobody and the files it must own are handed to that uid and
    // gid; otherwise it runs as the current user and nothing is handed over.
    const bool root = ::geteuid() == 0;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (root) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            throw std::runtime_error("no user nobody to run the FTP server as");
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    // Below /tmp when root: the unprivileged server must reach its folder.
    const QString base = root ? QStringLiteral("/tmp") : QDir::tempPath();
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("/qd-ftps-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    root_ = QFile::decodeName(pattern);
    ::chmod(pattern.constData(), 0711);
    QDir().mkpath(uploadRoot());
    QDir().mkpath(root_ + QStringLiteral("/empty"));
    makeCertificate(root_, QStringLiteral("cert"), certHost);
    makeCertificate(root_, QStringLiteral("foreign"), certHost);
    port_ = freeLoopbackPort();
    const QString conf = root_ + QStringLiteral("/vsftpd.conf");
    // %2 is the anonymous root, the upload folder; %3 is the server folder holding the
    // certificate, its key and the empty secure_chroot_dir; %4 caps anonymous transfers at 500000
    // bytes per second. background=NO keeps vsftpd in the forked child, so pid_ is the server
    // itself.
    writeTextFile(conf,
        QStringLiteral(
            "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\n"
            "background=NO\nrun_as_launching_user=YES\n"
            "anonymous_enable=YES\nlocal_enable=NO\nanon_root=%2\nwrite_enable=YES\n"
            "anon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=NO\n"
            "anon_umask=022\nssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
            "force_anon_data_ssl=YES\nssl_tlsv1=YES\nssl_sslv2=NO\nssl_sslv3=NO\n"
            "require_ssl_reuse=NO\nrsa_cert_file=%3/cert.pem\nrsa_private_key_file=%3/cert-key.pem\n"
            "pasv_enable=YES\npasv_address=127.0.0.1\nseccomp_sandbox=NO\n"
            "secure_chroot_dir=%3/empty\nxferlog_enable=NO\nanon_max_rate=%4\n")
            .arg(port_)
            .arg(uploadRoot(), root_)
            .arg(500000));
    // vsftpd 3.0.3 reads TLS 1.3 data connections badly: a client that
    // closes the upload's data connection while the server still sends its
    // session tickets makes it answer 426 now and then. The server is held
    // at TLS 1.2; the client under test still offers 1.2 and later.
    const QString sslConf = root_ + QStringLiteral("/openssl.cnf");
    writeTextFile(sslConf,
        QStringLiteral("openssl_conf = qd_conf\n[qd_conf]\nssl_conf = qd_ssl\n[qd_ssl]\n"
                       "system_default = qd_tls\n[qd_tls]\nMinProtocol = TLSv1.2\n"
                       "MaxProtocol = TLSv1.2\n"));
    // Any chown failure throws before the fork, so no server is left running.
    if (root) {
        // vsftpd wants its configuration owned by the user it runs as.
        for (const QString& p : { conf, uploadRoot(), root_ + QStringLiteral("/empty"),
                 root_ + QStringLiteral("/cert.pem"), root_ + QStringLiteral("/cert-key.pem") })
            if (::chown(QFile::encodeName(p).constData(), uid, gid) != 0)
                throw std::runtime_error("chown failed");
    }
    const QByteArray confBytes = QFile::encodeName(conf);
    const QByteArray sslConfBytes = QFile::encodeName(sslConf);
    const QByteArray logBytes = QFile::encodeName(root_ + QStringLiteral("/vsftpd.out"));
    // Taken before the fork so the child can tell whether its parent died before PR_SET_PDEATHSIG
    // took effect.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    // setsid makes the server a process-group leader, so stop() can reach it and every session it
    // forks through -pid_. Supplementary groups go first, then gid, then uid, because after setuid
    // the process may no longer change them; exit code 126 marks a failed drop.
    if (pid_ == 0) {
        ::setsid();
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        // stdout and stderr go to vsftpd.out, which the start loop reads when the server exits
        // early; stdin comes from /dev/null.
        const int out = ::open(logBytes.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close(out);
        }
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) {
            ::dup2(in, 0);
            ::close(in);
        }
        ::setenv("OPENSSL_CONF", sslConfBytes.constData(), 1);
        ::execl(kVsftpd, kVsftpd, confBytes.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Up to 100 tries 50 ms apart, about five seconds, for the port to accept a connection.
    for (int i = 0; i < 100; ++i) {
        if (loopbackAnswers(port_))
            return;
        int status = 0;
        // WNOHANG reaps a child that has already exited without blocking; pid_ is cleared so
        // stop() does not signal a reaped pid.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            QFile log(root_ + QStringLiteral("/vsftpd.out"));
            log.open(QIODevice::ReadOnly);
            throw std::runtime_error("vsftpd ended at start: " + log.readAll().toStdString());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The child still runs but does not answer: it is killed before the constructor fails.
    stop();
    throw std::runtime_error("vsftpd does not answer");
}

// Signal 0 only checks that the process exists.
bool FtpsServer::running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

void FtpsServer::stop()
{
    // Repeated calls do nothing: after a kill or a reaped start failure pid_ is -1.
    if (pid_ <= 0)
        return;
    // The server and the sessions it forked share its process group.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // Reaps the server, waiting again when a signal interrupts the wait.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
    pid_ = -1;
}

FtpsServer::~FtpsServer()
{
    stop();
    // The folder is removed only for a non-empty absolute path, and it is kept when
    // QD_KEEP_TEST_DIRS is set.
    if (!root_.isEmpty() && root_.startsWith(QStringLiteral("/")) && qgetenv("QD_KEEP_TEST_DIRS").isEmpty())
        // Byte-wise, without following links: remote folder names are WIN1250.
        qd::platform::removeTree(root_);
}

} // namespace qdtest
