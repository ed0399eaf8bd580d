/*
 * Builds throwaway embedded Firebird databases for the upgrade tests, writes the code-list files
 * those tests read, and runs one-off queries whose result comes back as a number, a trimmed text
 * or pipe-joined lines. productDb and prefixedDb each create an EmbeddedDb, run a script on it and
 * only then start its default transaction, so the caller gets a database with a transaction open.
 * The query helpers each make their own Query on the given database and never start a transaction
 * themselves.
 */
#include "updfixture.h"

#include "platform/firebird/fbquery.h"
#include "platform/text/qdtext.h"

#include <QFile>

namespace updtest {

std::unique_ptr<qdtest::EmbeddedDb> productDb(const QString& pFileName)
{
    // The schema script goes to the constructor and the demo tables script runs after it, so the
    // tables script can use anything the schema created.
    auto db = std::make_unique<qdtest::EmbeddedDb>(
        qdtest::sourcePath(QStringLiteral("demo/schema/zhevor_schema.sql")), pFileName);
    db->run(qdtest::readScriptFile(qdtest::sourcePath(QStringLiteral("demo/schema/zhevor_demo_tables.sql"))));
    // Started last, after both scripts, so the caller can query or run a step at once.
    db->db().DefaultTransaction().StartIfNeeded();
    return db;
}

std::unique_ptr<qdtest::EmbeddedDb> prefixedDb()
{
    // An empty schema path starts the database bare, so it holds only the tables of the script
    // below, under the file name the header gives for the prefixed layout.
    auto db = std::make_unique<qdtest::EmbeddedDb>(QString(), QStringLiteral("dbtavmor.fdb"));
    db->run(QStringLiteral(
        "CREATE TABLE PSC (PSC_ID INTEGER NOT NULL PRIMARY KEY, PSC_KOD VARCHAR(6), PSC_OBEC VARCHAR(60), "
        "PSC_OKRES VARCHAR(60), PSC_CTVRT VARCHAR(60), PSC_POSTA VARCHAR(60));\n"
        "CREATE GENERATOR GEN_PSC;\n"
        "CREATE TABLE KRAJ (KRA_KOD VARCHAR(6) NOT NULL PRIMARY KEY, KRA_NAZEV VARCHAR(60));\n"
        "CREATE TABLE OKRES (OKR_KOD VARCHAR(6) NOT NULL PRIMARY KEY, OKR_NAZEV VARCHAR(60), OKR_KRAJ "
        "VARCHAR(6));\n"
        "CREATE TABLE ZUJ (ZUJ_KOD VARCHAR(6) NOT NULL PRIMARY KEY, ZUJ_NAZEV VARCHAR(60), ZUJ_OKRES "
        "VARCHAR(6), "
        "ZUJ_ORP VARCHAR(6), ZUJ_KRAJ VARCHAR(6));\n"
        "CREATE TABLE OKEC (OKE_KOD VARCHAR(10) NOT NULL PRIMARY KEY, OKE_NAZEV VARCHAR(120));\n"
        "CREATE TABLE FIRMA (FIR_ID INTEGER NOT NULL PRIMARY KEY, FIR_OKEC VARCHAR(10));\n"
        "CREATE TABLE UIRADR (UIRA_ID INTEGER NOT NULL PRIMARY KEY, UIRA_ZUJ VARCHAR(6), UIRA_ULICE "
        "VARCHAR(60), "
        "UIRA_OBEC VARCHAR(60), UIRA_PSC VARCHAR(6));\n"
        "CREATE GENERATOR GEN_UIRADR;\n"
        "CREATE TABLE KATALOG (KTL_KOD VARCHAR(6) NOT NULL PRIMARY KEY, KTL_NAZEV VARCHAR(200), KTL_KTG "
        "CHAR(1));\n"));
    db->db().DefaultTransaction().StartIfNeeded();
    return db;
}

// Each line is converted to WIN1250 and followed by pEol, the last one too, so n lines give n
// terminators. An empty list leaves an empty file. The file is closed when f goes out of scope.
void writeWin1250(const QString& pPath, const QStringList& pLines, const char* pEol)
{
    QFile f(pPath);
    // Truncate, so writing again into the same folder replaces an older fixture instead of leaving
    // its tail behind.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write fixture file");
    for (const QString& l : pLines) {
        f.write(qd::text::toWin1250(l));
        f.write(pEol);
    }
}

void writeDataFiles(const QString& pDir)
{
    writeWin1250(
        pDir + "adr32a_150.sql", { "INSERT INTO ADR32A (KOD_ADR, OBEC) VALUES (1, 'Dolní Lhota');" });
    writeWin1250(pDir + "psc2010.10.csv", { "79001;Dolní Lhota;Dolní Lhota;Bruntál;Dolní Lhota" });
    writeWin1250(pDir + "cznace2012.08.csv", { "38.11;Sběr odpadů" });
    writeWin1250(pDir + "zuj2012.11.csv", { "597201;Dolní Lhota;CZ0801" });
    writeWin1250(
        pDir + "zuj2013.07.csv", { "597201;Dolní Lhota;CZ0801;8102", "597210;Zelená Hora;CZ0801;8102" });
    writeWin1250(pDir + "uiradr2012.12.csv", { "597201;Průmyslová;Dolní Lhota;79001" });
    writeWin1250(pDir + "ktl2012.11.csv", { "200301;Směsný komunální odpad;O" });
}

// Only the first column of the first row is read. -1 means the query gave no row, which never
// happens for COUNT(*).
qint64 count(qd::fb::Database& pDb, const QString& pSql)
{
    qd::fb::Query q(&pDb);
    q.SQL = QStringList { pSql };
    q.ExecQuery();
    return q.Eof() ? -1 : q.Fields(0).AsInt64();
}

QString text(qd::fb::Database& pDb, const QString& pSql)
{
    qd::fb::Query q(&pDb);
    q.SQL = QStringList { pSql };
    q.ExecQuery();
    // No row and a NULL both give "<null>", so callers cannot tell them apart; trimmed() removes
    // CHAR padding.
    return q.Eof() || q.Fields(0).IsNull() ? QStringLiteral("<null>") : q.Fields(0).AsString().trimmed();
}

// Every value is trimmed and NULL becomes "<null>". The order is the query's own, so callers that
// compare lists add ORDER BY.
QStringList rows(qd::fb::Database& pDb, const QString& pSql)
{
    QStringList out;
    qd::fb::Query q(&pDb);
    q.SQL = QStringList { pSql };
    q.ExecQuery();
    while (!q.Eof()) {
        QStringList cols;
        for (int i = 0; i < q.FieldCount(); ++i)
            cols << (q.Fields(i).IsNull() ? QStringLiteral("<null>") : q.Fields(i).AsString().trimmed());
        out << cols.join(QLatin1Char('|'));
        q.Next();
    }
    return out;
}

} // namespace updtest
