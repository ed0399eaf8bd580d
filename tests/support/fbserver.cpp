/*
 * Runs a private Firebird server for the tests, one per process through shared(), in a fresh
 * folder with its own configuration, lock and temporary folders and a copy of the security
 * database. start first sets SYSDBA's password on that copy by running isql embedded with the same
 * environment. It then launches the server on a free loopback port, trying up to five ports until
 * one answers. stop ends the server with SIGTERM and falls back to SIGKILL. addAlias appends to
 * databases.conf and sets a newer time stamp so the running server takes the change; the
 * destructor stops the server and removes the folder unless QD_KEEP_TEST_DIRS is set.
 */
#include "fbserver.h"

#include "loopback.h"
#include "testenv.h"

#include "platform/firebird/fbdb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The process environment, which serverEnv copies into each child's environment.
extern char** environ;

namespace qdtest {

namespace {

// Returns the first candidate path that exists, or an empty string, which start treats as not
// installed.
QString firstExisting(std::initializer_list<const char*> candidates)
{
    for (const char* c : candidates)
        if (QFileInfo::exists(QString::fromUtf8(c)))
            return QString::fromUtf8(c);
    return {};
}

std::vector<std::string> serverEnv(const QString& root)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s(*e);
        // Inherited Firebird root, lock, temporary, user and password variables are dropped, so
        // children see only the values set below.
        if (s.rfind("FIREBIRD=", 0) == 0 || s.rfind("FIREBIRD_LOCK=", 0) == 0 || s.rfind("FIREBIRD_TMP=", 0) == 0 ||
            s.rfind("ISC_USER=", 0) == 0 || s.rfind("ISC_PASSWORD=", 0) == 0)
            continue;
        env.push_back(s);
    }
    // The root, lock and temporary folders all point into the private folder, so each child uses
    // its configuration and files.
    env.push_back("FIREBIRD=" + root.toStdString());
    env.push_back("FIREBIRD_LOCK=" + (root + "/lock").toStdString());
    env.push_back("FIREBIRD_TMP=" + (root + "/tmp").toStdString());
    return env;
}

// fork/exec with an argument vector; the child dies with us.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const QString& outFile)
{
    // The pointer arrays are built before fork, so the child only makes system calls before
    // execve. They point into the caller's strings, which outlive the exec.
    std::vector<char*> a, e;
    for (auto& s : argv)
        a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : env)
        e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    const std::string out = outFile.toStdString();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork() failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        // Output and errors both go to outFile, truncated first, and stdin reads /dev/null so the
        // child never waits for input.
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) {
            ::dup2(in, 0);
            ::close(in);
        }
        ::execve(a[0], a.data(), e.data());
        ::_exit(127);
    }
    return pid;
}

int waitExit(pid_t pid)
{
    int status = 0;
    // Waits again when a signal interrupts the wait. A child killed by a signal gives -1.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The root folder of the installed engine: messages, character sets, plugins.
QString systemRoot()
{
    for (const char* c : {"/usr/lib/x86_64-linux-gnu/firebird/3.0", "/usr/lib/aarch64-linux-gnu/firebird/3.0",
                          "/opt/firebird"}) {
        if (QFileInfo::exists(QString::fromUtf8(c) + "/firebird.msg"))
            return QString::fromUtf8(c);
    }
    throw std::runtime_error("Firebird root folder (firebird.msg) not found");
}

} // namespace

QString FbServer::password()
{
    // The password start sets for SYSDBA and params hands to every connection.
    return QStringLiteral("qdTest-pw-7");
}

QStringList FbServer::params(const QString& charset) const
{
    // Connection parameters for the data-access layer; lc_ctype is the character set of the
    // connection.
    return {QStringLiteral("user_name=") + user(), QStringLiteral("password=") + password(),
            QStringLiteral("lc_ctype=") + charset};
}

FbServer& FbServer::shared()
{
    // Created on first use and destroyed at process exit, so every test shares one server. A
    // failed start throws from that first call.
    static FbServer server;
    return server;
}

FbServer::FbServer()
{
    start();
}

FbServer::~FbServer()
{
    stop();
    if (!root_.isEmpty() && !std::getenv("QD_KEEP_TEST_DIRS"))
        QDir(root_).removeRecursively();
}

void FbServer::addAlias(const QString& pAlias, const QString& pPath, bool pServed)
{
    const QString confPath = root_ + QStringLiteral("/databases.conf");
    {
        QFile conf(confPath);
        if (!conf.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text))
            throw std::runtime_error("cannot add an alias to databases.conf");
        // The server refuses an alias given twice; a test run again in one
        // process gives the same one again.
        const QByteArray line = QStringLiteral("%1 = %2\n").arg(pAlias, pPath).toUtf8();
        // With Append the writes still go to the end of the file, so seeking only rewinds the
        // reading.
        conf.seek(0);
        // Compared without its newline, since split removes newlines. An alias already there with
        // the same path returns without changing the stamp or waiting.
        if (conf.readAll().split('\n').contains(line.chopped(1)))
            return;
        conf.write(line);
    }
    // A time stamp the server has not seen: a second past the last one given
    // (and past now), set explicitly.
    struct stat st { };
    const qint64 now = static_cast<qint64>(::time(nullptr));
    // The stamp is the latest of now, one past the last stamp set here, and one past the file's
    // current mtime. For example, two aliases added in the same second N get N and N+1.
    qint64 stamp = std::max(now, aliasesStamp_ + 1);
    if (::stat(QFile::encodeName(confPath).constData(), &st) == 0)
        stamp = std::max(stamp, static_cast<qint64>(st.st_mtim.tv_sec) + 1);
    const struct timespec times[2] = { { stamp, 0 }, { stamp, 0 } };
    if (::utimensat(AT_FDCWD, QFile::encodeName(confPath).constData(), times, 0) != 0)
        throw std::runtime_error("cannot set the time stamp of databases.conf");
    aliasesStamp_ = stamp;
    // An alias of a database that is there: attached until the server knows
    // it (a file that is not there yet proves nothing).
    if (!pServed || pid_ <= 0 || !QFileInfo(pPath).isFile())
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Tries a full open and close every 50 ms for up to 10 s; after that the last error goes into
    // the exception.
    for (;;) {
        try {
            qd::fb::Database db;
            db.DatabaseName = dbName(pAlias);
            db.DBParams = params();
            db.Open();
            db.Close();
            return;
        } catch (const std::exception& e) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error(
                    "the server does not know the alias " + pAlias.toStdString() + ": " + e.what());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

QString FbServer::workingDir() const
{
    // Reads the server's current folder through /proc; the result is empty when no such link can
    // be read.
    return QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid_)).symLinkTarget();
}

bool FbServer::running() const
{
    // WNOHANG returns 0 while the child lives; if the child has ended, this call reaps it.
    return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

void FbServer::start()
{
    const QString serverBin = firstExisting({"/usr/sbin/firebird", "/opt/firebird/bin/firebird"});
    const QString isql = firstExisting({"/usr/bin/isql-fb", "/opt/firebird/bin/isql"});
    const QString secTemplate =
        firstExisting({"/var/lib/firebird/3.0/system/security3.fdb", "/opt/firebird/security3.fdb"});
    // Any missing piece throws, naming the packages that provide them.
    if (serverBin.isEmpty() || isql.isEmpty() || secTemplate.isEmpty())
        throw std::runtime_error("Firebird server, isql or security3.fdb not found (firebird3.0-server, firebird3.0-utils)");
    const QString sysRoot = systemRoot();

    QString base = QString::fromUtf8(QD_BINARY_DIR) + "/test-tmp";
    QDir().mkpath(base);
    // Made under the build folder and kept (autoRemove off), so the destructor decides when the
    // folder goes.
    QTemporaryDir t(base + "/fbserver-XXXXXX");
    t.setAutoRemove(false);
    root_ = t.path();
    ::chmod(root_.toUtf8().constData(), 0700);
    for (const char* d : {"lock", "tmp", "data"})
        QDir(root_).mkpath(QString::fromUtf8(d));
    QFile::link(sysRoot + "/firebird.msg", root_ + "/firebird.msg");
    // The character-set module must be a real file under our root: through
    // a link the server does not accept it and every character set but NONE
    // is "not defined".
    QDir(root_).mkpath("intl");
    QFile::copy(sysRoot + "/intl/libfbintl.so", root_ + "/intl/libfbintl.so");
    QFile::copy(sysRoot + "/intl/fbintl.conf", root_ + "/intl/fbintl.conf");
    QFile::link(sysRoot + "/plugins", root_ + "/plugins");
    QFile::link(sysRoot + "/UDF", root_ + "/UDF");
    if (QFileInfo::exists(sysRoot + "/plugins.conf"))
        QFile::copy(sysRoot + "/plugins.conf", root_ + "/plugins.conf");
    const QString sec = root_ + "/security3.fdb";
    if (!QFile::copy(secTemplate, sec))
        throw std::runtime_error("cannot copy the security database");
    // Owner-only read and write on the copy, which the password step below writes to.
    QFile::setPermissions(sec, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // databases.conf starts with just the security alias; addAlias appends to it later.
    writeTextFile(root_ + "/databases.conf", QStringLiteral("security.db = %1\n").arg(sec));

    auto writeConf = [&](int port) {
        writeTextFile(root_ + "/firebird.conf",
            QStringLiteral("RemoteServicePort = %1\n"
                           "RemoteBindAddress = 127.0.0.1\n"
                           "SecurityDatabase = %2\n"
                           "ServerMode = Super\n"
                           "UdfAccess = None\n")
                .arg(port)
                .arg(sec));
    };
    // The first configuration, read by the embedded isql step below, which opens no port.
    writeConf(3050);

    // SYSDBA's password is set on the copy through the embedded engine, which
    // reads our configuration (FIREBIRD) and so manages the copy.
    writeTextFile(root_ + "/setpw.sql",
        QStringLiteral("CREATE OR ALTER USER SYSDBA PASSWORD '%1' USING PLUGIN Srp;\nCOMMIT;\n")
            .arg(password()));
    const auto env = serverEnv(root_);
    pid_t p = spawn({isql.toStdString(), "-q", "-user", "SYSDBA", "-i", (root_ + "/setpw.sql").toStdString(),
                     sec.toStdString()},
                    env, root_ + "/setpw.out");
    const int rc = waitExit(p);
    const QString out = readAll(root_ + "/setpw.out");
    // Both a nonzero exit and "Statement failed" in the output count as failure.
    if (rc != 0 || out.contains(QLatin1String("Statement failed")))
        throw std::runtime_error("setting the SYSDBA password failed: " + out.toStdString());
    QFile::remove(root_ + "/setpw.sql");

    // Each attempt takes a fresh loopback port, since a port found free can be taken before the
    // server binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        writeConf(port_);
        pid_ = spawn({serverBin.toStdString()}, env, root_ + "/server.out");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // A server that has already ended is reaped, and the next port is tried.
            if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
                pid_ = -1;
                break; // exited: port taken meanwhile, try another
            }
            // Ready once the port answers; pid_ and port_ then hold the running server.
            if (loopbackAnswers(port_))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A server that did not answer within 20 s is stopped before the next try.
        if (pid_ > 0)
            stop();
    }
    // After five failures, the last attempt's server output goes into the exception.
    throw std::runtime_error("private Firebird server did not start: " + readAll(root_ + "/server.out").toStdString());
}

void FbServer::stop()
{
    // Does nothing when no server runs, so the destructor can call it after a failed start.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // Gives the server 5 s after SIGTERM, checking every 20 ms, then kills it and waits until it
    // is reaped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

} // namespace qdtest
