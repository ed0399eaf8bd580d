#pragma once
// A private FTP server with explicit TLS on loopback for the support-upload
// tests: vsftpd from the distribution, started by the test with its own
// configuration on a free port, a self-signed certificate made by openssl at
// start, anonymous uploads into a private folder. The system's vsftpd
// service is never touched. Run as root, the server drops to "nobody"
// before it starts, so it never writes as root; it is stopped (with every
// session it forked) when the object goes or stop() is called.

#include <QString>

#include <sys/types.h>

namespace qdtest {

class FtpsServer {
public:
    // certHost: the name the certificate is made out to (its common name
    // and only subject alternative name). Throws when the server cannot
    // be started.
    explicit FtpsServer(const QString& certHost = QStringLiteral("127.0.0.1"));
    ~FtpsServer();
    FtpsServer(const FtpsServer&) = delete;
    FtpsServer& operator=(const FtpsServer&) = delete;

    // vsftpd and openssl are installed.
    static bool available();

    int port() const { return port_; }
    QString uploadRoot() const { return root_ + QStringLiteral("/ftp"); }
    // The server's own certificate, to be trusted as the CA file.
    QString certificate() const { return root_ + QStringLiteral("/cert.pem"); }
    // A second self-signed certificate that did not sign the server's.
    QString foreignCertificate() const { return root_ + QStringLiteral("/foreign.pem"); }
    QString user() const { return QStringLiteral("anonymous"); }
    QString password() const { return QStringLiteral("podpora@example.org"); }
    bool running() const;
    // Kills the server and its sessions at once (an interrupted transfer).
    void stop();

private:
    QString root_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace qdtest
