#pragma once
// Throwaway Firebird databases for tests: an embedded database in a private
// folder, optionally filled from a SQL script, dropped when the fixture goes.

#include "platform/firebird/fbdb.h"
#include "testenv.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace qdtest {

// Runs a small SQL script on db: statements end with the current terminator,
// "SET TERM x ;" changes it, "COMMIT" commits; every statement is committed.
// Only for fixtures; the upgrade has its own script runner.
void runSqlScript(qd::fb::Database& db, const QString& script);

// Reads a script file: UTF-8 when it is valid UTF-8, else WIN1250.
QString readScriptFile(const QString& path);

class EmbeddedDb {
public:
    // scriptPath: a file run after creation (empty: none). The connection
    // uses lc_ctype charset; the database's default character set is WIN1250.
    explicit EmbeddedDb(const QString& scriptPath = {}, const QString& fileName = QStringLiteral("test.fdb"),
                        const QString& charset = QStringLiteral("WIN1250"));
    ~EmbeddedDb();
    EmbeddedDb(const EmbeddedDb&) = delete;
    EmbeddedDb& operator=(const EmbeddedDb&) = delete;

    qd::fb::Database& db() { return *db_; }
    QString path() const { return path_; }
    QString folder() const { return dir_.path(); }
    // Parameter lines for another connection to the same file.
    QStringList params() const { return params_; }
    void run(const QString& script) { runSqlScript(*db_, script); }

private:
    TempDir dir_;
    QString path_;
    QStringList params_;
    std::unique_ptr<qd::fb::Database> db_;
};

} // namespace qdtest
