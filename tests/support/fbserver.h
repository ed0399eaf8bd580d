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
    // Adds the alias pAlias of the file pPath to the server's
    // databases.conf (once), and returns when the server knows it: the
    // server reads the file again only when its time stamp, in whole
    // seconds, has changed, so every change sets it a second past the one
    // before; with pPath an existing database, the alias is attached until
    // it resolves. Every test adds its aliases here, never into the file.
    // The file is also the configuration of an embedded engine given this
    // server's root as FIREBIRD (rootDir): an alias meant for such an engine
    // only (a file the server must not open) is not attached (pServed false).
    void addAlias(const QString& pAlias, const QString& pPath, bool pServed = true);
    // The server's root folder: its databases.conf, messages, character sets.
    QString rootDir() const { return root_; }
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
    // The time stamp databases.conf was given last (seconds since the epoch).
    qint64 aliasesStamp_ = 0;
    pid_t pid_ = -1;
};

} // namespace qdtest
