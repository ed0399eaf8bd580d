#pragma once
// Backup and restore through the service manager of the embedded engine
// (empty host) or of a server ("srv" or "srv/3050"). Verbose output arrives
// line by line, so callers can translate the lines and keep the window alive.

#include "platform/firebird/fberror.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace Firebird {
class IService;
}

namespace qd::fb {

// Return false to ask the service run to stop.
using ServiceLineCallback = std::function<bool(const QString& line)>;

struct BackupOptions {
    bool verbose = true;
    bool ignoreChecksums = false;
    bool ignoreLimbo = false;
    bool metadataOnly = false;
    bool noGarbageCollection = false;
    bool oldDescriptions = false;
    bool nonTransportable = false;
    bool convertExternalTables = false;
};

struct RestoreOptions {
    bool verbose = true;
    bool replace = false; // overwrite an existing database file
    int pageSize = 0;     // 0: the page size of the backup
    bool deactivateIndexes = false;
    bool noShadow = false;
    bool noValidity = false;
    bool oneAtATime = false;
    bool useAllSpace = false;
};

class ServiceManager {
public:
    // host: "" for the embedded engine, else "server" or "server/port".
    ServiceManager(QString host, QString user, QString password);
    ~ServiceManager();
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    void Attach();
    void Detach();
    bool Attached() const { return svc_ != nullptr; }

    // Paths are as the server sees them. True when the run finished, false
    // when the callback asked to stop. Errors raise FbError.
    bool Backup(const QString& dbPath, const QString& backupFile, const BackupOptions& options = {},
                const ServiceLineCallback& onLine = {});
    bool Restore(const QString& backupFile, const QString& dbPath, const RestoreOptions& options = {},
                 const ServiceLineCallback& onLine = {});

    // Shuts the database dbPath down fully at once: every attachment (also
    // this process's own) is cut off and none is let in until it is brought
    // online again, by anyone. A restore with replace goes on over it.
    void ShutDown(const QString& dbPath);
    // Brings a database that was shut down online again.
    void BringOnline(const QString& dbPath);
    // The header page of dbPath as the statistics service tells it (gstat
    // -h): its lines, among them "Attributes" with the shutdown mode. Read
    // from the file, also of a database that is shut down.
    QStringList HeaderLines(const QString& dbPath);

    // The name given to the client library ("service_mgr", "srv/3050:service_mgr").
    QString ServiceName() const;

    // Seconds a backup or restore may show no progress (no output line, and
    // for the embedded engine no growth of its output file) before it is
    // abandoned with an error; 0 waits without limit. A service that hangs
    // inside the engine must not hold the program for ever.
    int StallSeconds = 0;

private:
    void start(const unsigned char* spb, unsigned len);
    bool runAndRead(const ServiceLineCallback& onLine, bool verbose, const QString& outputFile);

    QString host_, user_, password_;
    Firebird::IService* svc_ = nullptr;
};

} // namespace qd::fb
