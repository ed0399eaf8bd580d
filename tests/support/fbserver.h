#pragma once
// A private Firebird server on loopback for tests that need "host:path",
// two processes on one database or attachment counts. Each test process
// starts its own instance on a free port, with its own configuration, lock
// folder and copy of the security database (SYSDBA password known to the
// tests), and stops it at exit. The machine's Firebird service is untouched.
//
// The embedded engine of the test process and this server must not open the
// same database file: give server databases their own files.

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace qdtest {

class FbServer {
public:
    // Started on first use; fails the calling test (throws) when the server
    // cannot be started.
    static FbServer& shared();

    int port() const { return port_; }
    QString host() const { return QStringLiteral("127.0.0.1/%1").arg(port_); } // for the service manager
    QString dbName(const QString& path) const { return host() + QLatin1Char(':') + path; }
    static QString user() { return QStringLiteral("SYSDBA"); }
    static QString password();
    QStringList params(const QString& charset = QStringLiteral("WIN1250")) const;
    // A private folder for server-side database files.
    QString dataDir() const { return root_ + QStringLiteral("/data"); }
    // Adds the alias pAlias of the server file pPath to the server's
    // databases.conf (once); the server reads it at the next attachment.
    void addAlias(const QString& pAlias, const QString& pPath);
    // The folder the server process works in (it changes into one of its
    // own choosing): where a file named without a folder would land.
    QString workingDir() const;
    bool running() const;
    void stop();

    ~FbServer();

private:
    FbServer();
    void start();
    QString root_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace qdtest
