#pragma once
// Connection and transaction components of the data-access layer, over the
// Firebird 3 OO API. Names follow the component set the programs were
// written against (DatabaseName, DBParams, DefaultTransaction, ...).

#include "platform/firebird/fberror.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
} // namespace Firebird

namespace qd::text {
class Converter;
}

namespace qd::fb {

namespace detail {
class XpbBuilder;
}
class Database;
class Query;
class DataSet;

// Options of a new database; user, password and lc_ctype come from the
// DBParams of the database component.
struct CreateOptions {
    int pageSize = 8192;
    QString defaultCharset = QStringLiteral("WIN1250");
    int dialect = 3;
    // Forced writes of the new database; unset: the engine's default (on).
    std::optional<bool> forcedWrites;
};

struct DbInfo {
    int odsMajor = 0;
    int odsMinor = 0;
    int pageSize = 0;
    int dialect = 0; // the database's own SQL dialect
    bool forcedWrites = false; // every page write waits for the disk
};

// One user attachment as MON$ATTACHMENTS shows it.
struct Attachment {
    qint64 id = 0;
    QString user;
    QString remoteAddress;  // empty for an embedded attachment
    QString remoteProtocol; // "TCPv4", ... or empty
    QString processName;    // client program, when the client tells
    bool own = false;       // the attachment of this component
};

class Transaction {
public:
    explicit Transaction(Database* db = nullptr);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Database* DefaultDatabase() const { return db_; }
    void SetDefaultDatabase(Database* db); // only while not active

    // Read committed, record versions; Wait false gives "nowait" (a lock
    // conflict raises at once instead of waiting for the other transaction).
    bool Wait = true;
    bool ReadOnly = false;
    // Seconds a waiting transaction waits for another's row lock before the
    // conflict is raised (gds 335544510 first); 0 waits without limit. A
    // window's transaction gets a limit so one user's open edit never
    // freezes another's window.
    int LockTimeout = 0;

    void StartTransaction();
    void Commit();
    void CommitRetaining();
    void Rollback();
    void RollbackRetaining();
    bool Active() const { return tra_ != nullptr; }
    // Shorthand used throughout the programs: start when not active.
    void StartIfNeeded()
    {
        if (!Active())
            StartTransaction();
    }

    Firebird::ITransaction* handle() const { return tra_; }

private:
    friend class Database;
    friend class Query;
    void endCursors();
    void dropHandle(); // connection lost: forget the handle without a call
    void registerCursor(Query* q);
    void unregisterCursor(Query* q);

    Database* db_ = nullptr;
    Firebird::ITransaction* tra_ = nullptr;
    std::vector<Query*> cursors_;
};

class Database {
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // "server:path", "server/port:path" or a local path (embedded engine).
    QString DatabaseName;
    // Lines "user_name=", "password=", "sql_role_name=", "lc_ctype=" (keys
    // case-insensitive, blank lines ignored); any other line is an error.
    QStringList DBParams;
    int SQLDialect = 3;
    // Kept with the stored connection settings; nothing here asks for a login.
    bool LoginPrompt = false;
    // Seconds a connection through a server may take to be answered before
    // it is given up; 0 keeps the client's own limit (three minutes), which
    // is too long for a window to wait on a server that never answers.
    int ConnectTimeout = 0;

    // Called by Open() before it attaches; an exception it throws leaves the
    // component disconnected and reaches Open()'s caller.
    std::function<void()> BeforeConnect;
    std::function<void()> AfterConnect;
    std::function<void()> BeforeDisconnect;
    std::function<void()> AfterDisconnect;

    // Active transactions are rolled back by Close(); callers commit what
    // they want kept.
    void Open();
    void Close();
    bool Connected() const { return att_ != nullptr; }
    // Connected := value, as the component property reads.
    void SetConnected(bool value) { value ? Open() : Close(); }

    Transaction& DefaultTransaction() { return *defaultTr_; }

    // Creates DatabaseName with DBParams' user and password and leaves the
    // component connected (AfterConnect is not called: the new database holds
    // nothing the handlers could read).
    void CreateDatabase(const CreateOptions& options = {});
    // Drops the connected database (connecting first when needed).
    void DropDatabase();

    DbInfo Info();
    // Switches forced writes of DatabaseName on or off (as its owner or
    // SYSDBA, with DBParams' login) through a short attachment of its own;
    // the component's connection, if any, is not touched.
    void SetForcedWrites(bool on);
    // isc_info_firebird_version of the connection, e.g.
    // "LI-V3.0.11.33637 Firebird 3.0"; the first line when the client
    // reports several (server and network layers).
    QString ServerVersion();
    // User attachments of the database (system ones excluded), ordered by id.
    std::vector<Attachment> Attachments();
    // Whether Attachments() lists every attachment: the monitoring tables
    // show an ordinary login only its own, unless it is SYSDBA, the
    // database's owner or holds RDB$ADMIN.
    bool SeesAllAttachments();

    // The lc_ctype in use (upper case), WIN1250 when DBParams names none.
    QString Charset() const;
    // Value of a parameter line ("user_name", "password", ...), empty when absent.
    QString ParamValue(const QString& key) const;

    Firebird::IAttachment* attachment() const { return att_; }

    // Text in the connection character set; the one conversion boundary.
    std::string toDbBytes(const QString& s) const;   // throws FbError (gds 0) when not representable
    QString fromDbBytes(const char* data, size_t len) const;
    int charsetId() const { return charsetId_; }

private:
    friend class Transaction;
    friend class Query;
    friend class Param;
    // toDbBytes into an existing buffer (reused from row to row); on error
    // the buffer keeps its previous content.
    void toDbBytesInto(const QString& s, std::string& out) const;
    struct Params;
    Params parseParams() const;
    // Checks that a database is named and starts the parameter block of an
    // attachment with DBParams' login (user, password) and character set.
    Params startDpb(detail::XpbBuilder& dpb) const;
    // Attaches to DatabaseName, or creates it, with the finished block.
    Firebird::IAttachment* attachWith(detail::XpbBuilder& dpb, bool create) const;
    void prepareConverters(const QString& charset);
    void releaseAll();

    Firebird::IAttachment* att_ = nullptr;
    std::unique_ptr<Transaction> defaultTr_;
    std::vector<Transaction*> transactions_;
    std::vector<Query*> queries_;
    QString charset_ = QStringLiteral("WIN1250");
    int charsetId_ = 51;
    bool asciiCompatible_ = true;
    bool win1250_ = false;
    std::unique_ptr<qd::text::Converter> toDb_;
    std::unique_ptr<qd::text::Converter> fromDb_;
};

// Firebird's character set id for a name (WIN1250 -> 51, UTF8 -> 4, ...);
// -1 when unknown.
int charsetIdOf(const QString& name);

} // namespace qd::fb
