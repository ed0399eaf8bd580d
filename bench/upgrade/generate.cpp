/*
 * Builds a test installation for a database upgrade: a main database and last year's archive, both
 * at version 1.4.9 and filled with generated rows, a package of upgrade scripts with a data-file
 * folder, and a set of scripts that perform the same upgrade by hand through isql.
 * generateInstallation drives the whole process. It asks the helpers in the anonymous namespace
 * for each script or file as a QString, writes each one through writeText as WIN1250 with CR LF,
 * and records the paths, row counts and statement counts in the returned Installation. Every count
 * scales with Sizes. importRebuildScript separately produces an isql script that rebuilds an
 * import database from a metadata script and copies six tables from an upgraded main database.
 */
#include "generate.h"

#include "fbstate.h"

#include "platform/text/qdtext.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <stdexcept>

namespace upgbench {

namespace {

// Text files of the package and the scripts: WIN1250 with CR LF, as
// delivered.
void writeText(const QString& pPath, QString pText)
{
    // section(u'/', 0, -2) drops the last path segment, so "a/b/c.sql" creates "a/b". This lets
    // callers write into folders that do not exist yet.
    QDir().mkpath(pPath.section(u'/', 0, -2));
    // Turning CR LF into LF first keeps input that already has CR LF from becoming CR CR LF. For
    // example, "x\r\ny\n" becomes "x\ny\n" and then "x\r\ny\r\n".
    pText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    pText.replace(u'\n', QStringLiteral("\r\n"));
    qdbench::writeFile(pPath, qd::text::toWin1250(pText));
}

// Reads a whole file and decodes it from WIN1250. A file that cannot be opened throws
// std::runtime_error, which ends generateInstallation.
QString readText(const QString& pPath)
{
    QFile f(pPath);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + pPath.toStdString());
    return qd::text::fromWin1250(f.readAll());
}

// Makes an SQL string literal by doubling every single quote, so O'Neil becomes 'O''Neil'.
QString quoted(const QString& pText)
{
    QString t = pText;
    t.replace(u'\'', QStringLiteral("''"));
    return u'\'' + t + u'\'';
}

QString number(qint64 pValue) { return QString::number(pValue); }

// A loop of inserts that the engine runs itself: %1 is the count, the body
// uses :I from 1.
QString loop(int pCount, const QString& pBody)
{
    // Uses ^ as its terminator, so every call has to sit between SET TERM ^ ; and SET TERM ; ^, as
    // rowScript arranges. With a count of 0 the WHILE never runs and the block inserts nothing.
    return QStringLiteral(
        "EXECUTE BLOCK AS\nDECLARE I INTEGER = 1;\nBEGIN\n  WHILE (I <= %1) DO\n  BEGIN\n%2\n"
        "    I = I + 1;\n  END\nEND^\n")
        .arg(pCount)
        .arg(pBody);
}

// ---- the databases

struct RowScript {
    // The isql script that fills one database.
    QString text;
    // Rows the script inserts into the tables the upgrade works on; the caller reports this count.
    // ZMENA, PRELIST, ODBER, SUB_FAK and HLAS_COV are included, but the version row is counted
    // only through the += 2 below.
    qint64 rows = 0;
};

// The rows of the main database (pArchive false) or of last year's archive:
// what the repairs, the scripts and the post-upgrade steps work on.
RowScript rowScript(const Sizes& s, bool pArchive, int pYear)
{
    RowScript r;
    QString& t = r.text;
    const int lastYear = pYear - 1;
    const int subjects = pArchive ? s.archiveSubjects() : s.subjects();
    const int records = pArchive ? s.archiveRecords() : s.records();
    // Few facilities: a trigger of the 1.7.0 script checks every row's
    // identification code against the whole table.
    const int facilities = 2000 * s.scale;
    // ODPEVI, PRELIST and ODBER point at subjects through 1 + MOD(:I, subjects), which always
    // lands on an ID_SUB between 1 and subjects.
    const int changes = subjects;
    const int lists = subjects / 2;
    // The archive gets a smaller share of invoices: one per five subjects instead of one per four.
    const int invoices = pArchive ? subjects / 5 : subjects / 4;
    const int prices = invoices;
    const int users = 49;
    // Main: records of this and last year (the archive check's cut-off is the
    // first of January of last year); archive: records of last year.
    const QString date = pArchive ? QStringLiteral("(DATE '%1-01-01' + MOD(:I, 365))").arg(lastYear)
                                  : QStringLiteral("DATEADD(-MOD(:I, 300) DAY TO CURRENT_DATE)");

    // The index on ODPEVI.KAT_CIS is created and committed before any rows go in.
    t += QStringLiteral("CREATE INDEX IX_ODPEVI_KAT ON ODPEVI (KAT_CIS);\nCOMMIT;\n");
    t += QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S)\n"
                        "  VALUES ('QXR$PARAMS', 'QXR', 'DATABASE', 'VERSION', 'S', '1.4.9');\n");
    if (!pArchive) {
        // The archive is listed already: the scan of the upgrade adds no row.
        t += QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_D)\n"
                            "  VALUES ('EVERYBODY', 'QXR', 'ARCHIVACE', '%1', 'D', '%1-12-31 18:00:00');\n")
                 .arg(lastYear);
        // This archive row exists only in the main database, so only the main count includes it.
        ++r.rows;
    }
    t += QStringLiteral(
        "INSERT INTO UZIVATEL (LOGIN, JMENO, PRIJMENI) VALUES ('SYSDBA', 'Správce', 'Databáze');\n");
    // Two rows: the version row inserted earlier and the SYSDBA user.
    r.rows += 2;
    t += QStringLiteral("SET TERM ^ ;\n");
    t += loop(users,
        QStringLiteral(
            "    INSERT INTO UZIVATEL (LOGIN, JMENO, PRIJMENI)\n"
            "      VALUES ('U' || LPAD(:I, 3, '0'), 'Jméno ' || :I, 'Příjmení ' || :I);\n"
            "    INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_B)\n"
            "      VALUES ('U' || LPAD(:I, 3, '0'), 'PULNA', 'MAIN', 'VAZNOEDIT', 'B', MOD(:I, 2));"));
    r.rows += 2 * users;
    t += loop(subjects,
        QStringLiteral(
            "    INSERT INTO SUBJEKT (ID_SUB, NAZEV, ICO, ULICE, OBEC, PSC, NUTS4, NUTS5, KOD_OKEC)\n"
            "      VALUES (:I, 'Subjekt č. ' || :I || ' – Technické služby', LPAD(:I, 8, '0'),\n"
            "        'Náměstí ' || MOD(:I, 50), 'Obec ' || MOD(:I, 300), 10000 + MOD(:I, 3000) * 3,\n"
            "        'CZ0' || (100 + MOD(:I, 77)), 600000 + MOD(:I, 6000),\n"
            "        IIF(MOD(:I, 3) = 0, NULL, 'K' || MOD(:I, 1000)));"));
    r.rows += subjects;
    for (const char* table : { "ZARIZENI", "ZARSKLADKA", "ZARSKLAD" }) {
        // At scale 1, ZARIZENI gets 2000 rows and ZARSKLADKA and ZARSKLAD get 400 each. The
        // KOD_IDENT prefix is the first four letters of the table name (ZARI or ZARS), and every
        // tenth code is NULL.
        const int n = qstrcmp(table, "ZARIZENI") == 0 ? facilities : facilities / 5;
        t += loop(n,
            QStringLiteral("    INSERT INTO %1 (ID_SUB, PORADCIS, NAZEV, KOD_IDENT)\n"
                           "      VALUES (:I, 1, 'Zařízení ' || :I, IIF(MOD(:I, 10) = 0, NULL, '%2' || "
                           "LPAD(:I, 8, '0')));")
                .arg(QLatin1StringView(table), QLatin1StringView(table).left(4)));
        r.rows += n;
    }
    t += loop(records,
        QStringLiteral(
            "    INSERT INTO ODPEVI (ID_ODP, ID_SUB, DATUM, KAT_CIS, MNOZSTVI)\n"
            "      VALUES (:I, 1 + MOD(:I, %1), %2, 100000 + MOD(:I, 1000) * 7, MOD(:I, 997) + 0.25);")
            .arg(subjects)
            .arg(date));
    r.rows += records;
    t += loop(changes,
        QStringLiteral("    INSERT INTO ZMENA (ID_ZMENA, DATUMCAS, POPIS, TYP, FAZE, POCET)\n"
                       "      VALUES (:I, CAST(%1 AS TIMESTAMP), 'Změna záznamu ' || :I, 'I', 'N', "
                       "IIF(MOD(:I, 2) = 0, NULL, 3));")
            .arg(date));
    t += loop(lists,
        QStringLiteral("    INSERT INTO PRELIST (ID_PRL, ID_SUB, DATUM, CISLO, ODESLANO)\n"
                       "      VALUES (:I, 1 + MOD(:I, %1), %2, 'PL-' || LPAD(:I, 6, '0'), IIF(MOD(:I, 3) = "
                       "0, %2, NULL));")
            .arg(subjects)
            .arg(date));
    t += loop(lists,
        QStringLiteral("    INSERT INTO ODBER (ID_ODB, ID_SUB, DATUM, MNOZSTVI) VALUES (:I, 1 + MOD(:I, %1), "
                       "%2, MOD(:I, 50) + 0.5);")
            .arg(subjects)
            .arg(date));
    // ZMENA counts once and PRELIST and ODBER count once each, since both use the lists count.
    r.rows += changes + 2 * lists;
    t += loop(invoices,
        QStringLiteral(
            "    INSERT INTO SUB_FAK (ID_SUB, TXTZAHL1, TXTZAP1, TXTZAHL2, TXTZAP2, TXTZAHL3, TXTZAP4)\n"
            "      VALUES (:I, 'Fakturujeme Vám za svoz odpadů č. ' || :I, '  Děkujeme za úhradu.  ',\n"
            "        IIF(MOD(:I, 2) = 0, '', 'Zápis v OR ' || :I), IIF(MOD(:I, 3) = 0, NULL, 'Splatnost 14 "
            "dní'),\n"
            "        IIF(MOD(:I, 5) = 0, '   ', 'Třetí řádek'), IIF(MOD(:I, 4) = 0, 'Čtvrtá patička', "
            "NULL));"));
    t += loop(prices,
        QStringLiteral("    INSERT INTO HLAS_COV (ID_SUB, ROK, CENA) VALUES (:I, 0, 100 + MOD(:I, 900));"));
    r.rows += invoices + prices;
    const int properties = 1000 * s.scale;
    t += loop(properties,
        QStringLiteral(
            "    INSERT INTO ODPSKL (KOD_ODPSKL, NAZEV, VLASTNOST)\n"
            "      VALUES (100000 + :I * 7, 'Druh odpadu ' || :I,\n"
            "        DECODE(MOD(:I, 4), 0, SUBSTRING('10010000001000110100' FROM 1 + MOD(:I, 5) FOR 10),\n"
            "          1, SUBSTRING('10010000001000110100' FROM 1 + MOD(:I, 5) FOR 15),\n"
            "          2, SUBSTRING('10010000001000110100' FROM 1 + MOD(:I, 3) FOR 17), NULL));"));
    t += loop(properties / 2,
        QStringLiteral("    INSERT INTO TRASA (ID_TRASA, NAZEV, KOD_ODP)\n"
                       "      VALUES (:I, 'Trasa ' || :I, IIF(MOD(:I, 2) = 0, CAST(100000 + :I * 7 AS "
                       "VARCHAR(10)), 'X' || :I));"));
    r.rows += properties + properties / 2;
    // The code lists and the address tables exist only in the main database. The archive has none
    // of these rows.
    if (!pArchive) {
        // ZUJ keys run from 600000 up to 599999 + codeRows. The code list's municipalities use the
        // same keys and add 300·scale more at the top, so its UPDATE OR INSERT statements both
        // update and insert.
        const int codeRows = s.municipalities() - 300 * s.scale;
        t += loop(14,
            QStringLiteral(
                "    INSERT INTO KRAJ (NUTS3, NAZEV) VALUES ('CZ0' || (10 + :I), 'Kraj ' || :I);"));
        t += loop(77,
            QStringLiteral(
                "    INSERT INTO OKRES (NUTS4, NAZEV, NUTS3)\n"
                "      VALUES ('CZ0' || (100 + :I), 'Okres ' || :I, 'CZ0' || (11 + MOD(:I, 14)));"));
        t += loop(codeRows,
            QStringLiteral("    INSERT INTO ZUJ (NUTS5, NAZEV, NUTS4) VALUES (599999 + :I, 'Stará obec ' || "
                           ":I, 'CZ0' || (100 + MOD(:I, 77)));"));
        t += loop(s.postalCodes(),
            QStringLiteral("    INSERT INTO PSC (ID_PSC, PSC, OBEC, OBEC1, OBEC2, POSTA, ORIG)\n"
                           "      VALUES (:I, 10000 + :I * 3, 'Stará obec ' || :I, 'Část ' || :I, 'Okres', "
                           "'Pošta', 0);"));
        t += loop(s.activities(),
            QStringLiteral(
                "    INSERT INTO OKEC (KOD_OKEC, NAZEV) VALUES ('K' || (:I - 1), 'Stará činnost ' || :I);"));
        t += loop(subjects / 2,
            QStringLiteral("    INSERT INTO SUB_OKEC (ID_SUB, KOD_OKEC) VALUES (:I, 'K' || MOD(:I, 1000));"));
        t += loop(1000,
            QStringLiteral("    INSERT INTO DOPRAVCE (ID_DOP, NAZEV, DOP_OKEC) VALUES (:I, 'Dopravce ' || "
                           ":I, 'K' || MOD(:I, 1000));"));
        t += loop(subjects,
            QStringLiteral(
                "    INSERT INTO UIRADR (ID_UIRADR, NUTS5, ULICE, OBEC, PSC)\n"
                "      VALUES (:I, 600000 + MOD(:I, 6000), 'Stará ulice ' || :I, 'Obec', '10000');"));
        // ADR32A keys 1 to 5000·scale are the existing rows. Every fourth statement in the
        // package's adr32a file updates one of them by the same key.
        t += loop(5000 * s.scale,
            QStringLiteral("    INSERT INTO ADR32A (KOD_ADR, OBEC, CAST_OBCE, ULICE, PSC)\n"
                           "      VALUES (:I, 'Obec ' || MOD(:I, 300), 'Část ' || MOD(:I, 40), 'Ulice ' || "
                           ":I, 10000 + MOD(:I, 3000) * 3);"));
        // Identification lists: the hazard texts and the UN numbers of the
        // templates are converted by the upgrade.
        t += loop(2000 * s.scale,
            QStringLiteral("    INSERT INTO IDLIST (ID_IDL, SABLONA, NAZEV, UNCISLO, TEXT1, TEXT2, OCHR1)\n"
                           "      VALUES (:I, IIF(MOD(:I, 4) = 0, 0, 1), 'Látka ' || :I,\n"
                           "        DECODE(MOD(:I, 6), 0, CAST(1000 + MOD(:I, 3000) AS VARCHAR(40)),\n"
                           "          1, (1000 + MOD(:I, 3000)) || ', ' || (2000 + MOD(:I, 1999)),\n"
                           "          2, (1000 + MOD(:I, 3000)) || ' nebo ' || (2000 + MOD(:I, 1999)),\n"
                           "          3, (1000 + MOD(:I, 3000)) || ', ' || (2000 + MOD(:I, 1999)) || ', ' || "
                           "(3000 + MOD(:I, 999)),\n"
                           "          4, 'různé', NULL),\n"
                           "        IIF(MOD(:I, 3) = 0, 'Vlastnost H 13: žíravé', 'H13 hořlavé, H4 "
                           "dráždivé'), 'Pokyn ' || :I,\n"
                           "        'Ochranné rukavice');"));
        // Adds up the main-only loops in the order they were written: KRAJ, OKRES, ZUJ, PSC, OKEC,
        // SUB_OKEC, DOPRAVCE, UIRADR, ADR32A and IDLIST.
        r.rows += 14 + 77 + codeRows + s.postalCodes() + s.activities() + subjects / 2 + 1000 + subjects
            + 5000 * s.scale + 2000 * s.scale;
    }
    t += QStringLiteral("SET TERM ; ^\n");
    // Each generator is set to the highest key inserted through its table's loop, so the next
    // value drawn follows it instead of repeating a key.
    t += QStringLiteral("SET GENERATOR GEN_ODPEVI TO %1;\n").arg(records);
    if (!pArchive) {
        t += QStringLiteral("SET GENERATOR GEN_IDLIST TO %1;\n").arg(2000 * s.scale);
        t += QStringLiteral("SET GENERATOR GEN_PSC TO %1;\n").arg(s.postalCodes());
        t += QStringLiteral("SET GENERATOR GEN_UIRADR TO %1;\n").arg(subjects);
    }
    t += QStringLiteral("COMMIT;\n");
    return r;
}

// Creates a database at 1.4.9 from the demo schema with the rows of pRows.
void createDatabase(const QString& pPath, const QString& pSourceDir, const QString& pRowsFile)
{
    // The create script is named after the rows file and sits beside it.
    const QString script = pRowsFile + QStringLiteral(".create.sql");
    // The schema and the demo tables are read before the rows file, because the rows need those
    // tables. The database is created with WIN1250 as its default character set, which matches the
    // encoding writeText uses for the rows.
    writeText(script,
        QStringLiteral("CREATE DATABASE %1 USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1250;\n"
                       "INPUT %2;\nINPUT %3;\nINPUT %4;\n")
            .arg(quoted(pPath), quoted(pSourceDir + QStringLiteral("/demo/schema/zhevor_schema.sql")),
                quoted(pSourceDir + QStringLiteral("/demo/schema/zhevor_demo_tables.sql")),
                quoted(pRowsFile)));
    qdbench::runIsqlScript(QString(), script);
}

// ---- the package

// The tables the package's data scripts load.
QString codeTable(int pTable) { return QStringLiteral("CIS_%1").arg(pTable + 1, 2, 10, QChar(u'0')); }

QString codeTablesDdl(const Sizes& s)
{
    // Appended to the first script of the chain, so the tables exist before either data script
    // loads into them.
    QString t = QStringLiteral("\n-- Code tables of the products, loaded by the data scripts.\n");
    for (int i = 0; i < s.codeTables(); ++i)
        t += QStringLiteral(
            "CREATE TABLE %1 (\n  ID        INTEGER NOT NULL,\n  KOD       VARCHAR(10),\n"
            "  NAZEV     VARCHAR(80),\n  PLATNOST  DATE,\n  CONSTRAINT PK_%1 PRIMARY KEY (ID)\n);\n"
            "CREATE INDEX IX_%1_NAZEV ON %1 (NAZEV);\n")
                 .arg(codeTable(i));
    return t + QStringLiteral("COMMIT;\n");
}

// A data script's rows: table by table (one code list after another) or
// round-robin (each statement to the next table). pFirstId keeps the two
// scripts' keys apart. Returns the statement count through pCount.
QString dataRows(const Sizes& s, bool pRoundRobin, int pFirstId, int& pCount)
{
    // pCount is only added to and never reset, so the caller's total covers both scripts.
    const int tables = s.codeTables();
    const int perTable = s.rowsPerCodeTable();
    const int updates = s.updatesPerCodeTable();
    QString t = pRoundRobin ? QStringLiteral("\n-- Rows of every code table in turn.\n")
                            : QStringLiteral("\n-- Rows of the code tables, one table after another.\n");
    auto insert = [&](int table, int k) {
        // IDs are pFirstId + table·perTable + k. For example, with perTable 100 and pFirstId 1,
        // row 5 of table 2 is 206. The second script starts at 1000000, so the keys stay apart
        // while tables·perTable stays below 999999.
        const int id = pFirstId + table * perTable + k;
        t += QStringLiteral(
            "INSERT INTO %1 (ID, KOD, NAZEV, PLATNOST)\n  VALUES (%2, 'K%2', 'Položka číselníku %2 – "
            "žluťoučký kůň', '20%3-0%4-%5');\n")
                 .arg(codeTable(table))
                 .arg(id)
                 .arg(10 + id % 15)
                 .arg(1 + id % 9)
                 .arg(10 + id % 18);
        ++pCount;
    };
    auto update = [&](int table, int k) {
        // Updates are spread evenly over a table's rows. With perTable 100 and 4 updates, the
        // offsets are 0, 25, 50 and 75. If updates were larger than perTable, the step would be 0
        // and every update would hit the first row.
        const int id = pFirstId + table * perTable + k * (perTable / updates);
        t += QStringLiteral(
            "UPDATE %1 SET NAZEV = NAZEV || ' (upraveno)', PLATNOST = '2025-01-01' WHERE ID = %2;\n")
                 .arg(codeTable(table))
                 .arg(id);
        ++pCount;
    };
    // Round-robin sends every insert before any update, and table by table sends each table's
    // updates right after its own inserts. Either way every update targets a row that already
    // exists.
    if (pRoundRobin) {
        for (int k = 0; k < perTable; ++k)
            for (int table = 0; table < tables; ++table)
                insert(table, k);
        for (int k = 0; k < updates; ++k)
            for (int table = 0; table < tables; ++table)
                update(table, k);
    } else {
        for (int table = 0; table < tables; ++table) {
            for (int k = 0; k < perTable; ++k)
                insert(table, k);
            for (int k = 0; k < updates; ++k)
                update(table, k);
        }
    }
    return t + QStringLiteral("COMMIT;\n");
}

// Statements of a script as the runner counts them: lines ending with the
// terminator outside SET TERM lines (good enough for these scripts).
int countStatements(const QString& pScript)
{
    int n = 0;
    QString terminator = QStringLiteral(";");
    for (const QString& raw : pScript.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(QStringLiteral("SET TERM"), Qt::CaseInsensitive)) {
            // From "SET TERM ^ ;", mid(8) keeps " ^ ;" and the first word is ^. From "SET TERM ;
            // ^" it is ;. The SET TERM lines themselves are not counted.
            terminator = line.mid(8).trimmed().section(u' ', 0, 0);
            continue;
        }
        // Comment lines and COMMIT lines are skipped, so COMMITs are not counted as statements.
        if (line.startsWith(QStringLiteral("--")) || line.startsWith(QStringLiteral("/*"))
            || line.startsWith(QStringLiteral("COMMIT"), Qt::CaseInsensitive))
            continue;
        // Inside a SET TERM ^ block, the body lines end with ; and do not count. A whole EXECUTE
        // BLOCK therefore counts once, at its END^ line.
        if (line.endsWith(terminator))
            ++n;
    }
    return n;
}

// ---- the code lists, as files and as the manual way's statements

struct CodeLists {
    // Each code list is held twice: as the data file the package ships and as the equivalent SQL
    // for the manual scripts.
    QString pscFile, pscSql;
    QString naceFile, naceSql;
    QString catalogueFile, catalogueSql;
    QString zuj1File, zuj1Sql;
    QString zuj2File, zuj2Sql;
    QString addressFile, addressSql;
    // The ADR32A list is already SQL. The manual main finish script reads this file itself through
    // INPUT, so there is no separate SQL version.
    QString adr32aFile;
    // Total rows across all lists. Municipalities count twice because both the 2012 and the 2013
    // list carry them.
    int rows = 0;
};

CodeLists codeLists(const Sizes& s)
{
    static const char* const towns[] = { "Dolní Lhota", "Zelená Hora", "Horní Údolí", "Žďárek", "Kravaře",
        "Svojanov", "Čeřovice", "Býčkovice", "Lučany", "Podhůří" };
    static const char* const streets[] = { "Nádražní", "Průmyslová", "U Řeky", "Náměstí Míru", "Školní",
        "Žižkova", "Lesní", "Husova", "Komenského", "Ke Hřišti" };
    // The name cycles through the ten entries by i % 10, with i / 10 as a suffix. So 23 gives
    // entry 3 with " 2", and the result is unique for each i.
    auto town = [](int i) { return QString::fromUtf8(towns[i % 10]) + QStringLiteral(" %1").arg(i / 10); };
    CodeLists c;

    // Postal codes: the list is replaced, numbered from 1.
    c.pscSql = QStringLiteral("DELETE FROM PSC;\n");
    for (int i = 1; i <= s.postalCodes(); ++i) {
        // Precedence makes this 10000 + ((i·3) % 90000), which ranges from 10000 to 99999. For
        // example, i = 30000 gives 10000.
        const QString psc = number(10000 + i * 3 % 90000); // five digits at any scale
        const QString obec = town(i);
        const QString part = QStringLiteral("Část %1").arg(i % 40);
        const QString okres = QStringLiteral("Okres %1").arg(i % 77);
        const QString posta = QStringLiteral("Pošta %1").arg(obec);
        c.pscFile += QStringList { psc, obec, part, okres, posta }.join(u';') + u'\n';
        c.pscSql
            += QStringLiteral(
                "INSERT INTO PSC (ID_PSC, PSC, OBEC, OBEC1, OBEC2, POSTA) VALUES (%1, %2, %3, %4, %5, %6);\n")
                   .arg(number(i), quoted(psc), quoted(obec), quoted(part), quoted(okres), quoted(posta));
    }
    // ORIG is set on every row only after all the inserts. The generator is moved to the last ID
    // used.
    c.pscSql += QStringLiteral("UPDATE PSC SET ORIG = 1;\nSET GENERATOR GEN_PSC TO %1;\nCOMMIT;\n")
                    .arg(s.postalCodes());

    // CZ-NACE: the codes as written, the names without quotes.
    for (int i = 1; i <= s.activities(); ++i) {
        // The code takes i / 100 and i % 100 as two digits: i = 7 gives 10.07 and i = 123 gives
        // 11.23.
        const QString code = QStringLiteral("%1.%2").arg(10 + i / 100).arg(i % 100, 2, 10, QChar(u'0'));
        const QString name = QStringLiteral("Činnost %1 – sběr, úprava a odstraňování odpadů").arg(i);
        // Every third name is wrapped in double quotes in the file. The SQL always stores the name
        // without them.
        c.naceFile += code + u';' + (i % 3 == 0 ? u'"' + name + u'"' : name) + u'\n';
        c.naceSql += QStringLiteral("INSERT INTO OKEC (KOD_OKEC, NAZEV) VALUES (%1, %2);\n")
                         .arg(quoted(code), quoted(name));
    }
    c.naceSql += QStringLiteral("COMMIT;\n");

    // Waste catalogue: rows updated or added by the key. The manual way
    // names the key (MATCHING) as one writing such a script would: without
    // it isql-fb looks the key up again for every statement, several times
    // slower; the rows come out the same.
    for (int i = 0; i < s.catalogue(); ++i) {
        // The same 100000 + 7·i codes used by ODPSKL and ODPEVI, so the catalogue covers the codes
        // the databases already use.
        const QString code = number(100000 + i * 7);
        const QString name
            = QStringLiteral("Odpad %1 – kovové obaly obsahující nebezpečnou výplňovou hmotu").arg(i);
        // Every fifth entry is of kind N, the rest O.
        const QString kind = i % 5 == 0 ? QStringLiteral("N") : QStringLiteral("O");
        c.catalogueFile += QStringLiteral("\"%1\";\"%2\";\"%3\"\n").arg(code, name, kind);
        c.catalogueSql += QStringLiteral(
            "UPDATE OR INSERT INTO KATALOG (KOD_ODP, NAZEV, KTG) VALUES (%1, %2, %3) MATCHING (KOD_ODP);\n")
                              .arg(quoted(code), quoted(name), quoted(kind));
    }
    c.catalogueSql += QStringLiteral("COMMIT;\n");

    // Municipalities, twice: the 2012 list (three quoted fields) and the 2013
    // one (four plain fields).
    for (int i = 0; i < s.municipalities(); ++i) {
        const QString code = number(600000 + i);
        const QString name = town(i);
        const QString nuts4 = QStringLiteral("CZ0%1").arg(100 + i % 77);
        // KOD_ORP exists only in the 2013 list. It ranges from 1000 to 1199 and is written with
        // the four plain fields.
        const QString orp = number(1000 + i % 200);
        c.zuj1File += QStringLiteral("\"%1\";\"%2\";\"%3\"\n").arg(code, name, nuts4);
        c.zuj1Sql += QStringLiteral(
            "UPDATE OR INSERT INTO ZUJ (NUTS5, NAZEV, NUTS4) VALUES (%1, %2, %3) MATCHING (NUTS5);\n")
                         .arg(quoted(code), quoted(name), quoted(nuts4));
        c.zuj2File += QStringList { code, name, nuts4, orp }.join(u';') + u'\n';
        c.zuj2Sql += QStringLiteral("UPDATE OR INSERT INTO ZUJ (NUTS5, NAZEV, NUTS4, KOD_ORP) VALUES (%1, "
                                    "%2, %3, %4) MATCHING (NUTS5);\n")
                         .arg(quoted(code), quoted(name), quoted(nuts4), quoted(orp));
    }
    c.zuj1Sql += QStringLiteral("COMMIT;\n");
    c.zuj2Sql += QStringLiteral("COMMIT;\n");

    // Address register: replaced, numbered from 1.
    c.addressSql = QStringLiteral("DELETE FROM UIRADR;\n");
    for (int i = 1; i <= s.addresses(); ++i) {
        // Takes the municipality and postal code modulo the list sizes, so both stay inside the
        // generated lists. This needs municipalities and postalCodes to be nonzero.
        const QString zuj = number(600000 + i % s.municipalities());
        const QString street = QString::fromUtf8(streets[i % 10]) + QStringLiteral(" %1").arg(i % 97);
        const QString obec = town(i % s.municipalities());
        const QString psc = number(10000 + (i % s.postalCodes()) * 3 % 90000);
        c.addressFile += QStringList { zuj, street, obec, psc }.join(u';') + u'\n';
        c.addressSql += QStringLiteral(
            "INSERT INTO UIRADR (ID_UIRADR, NUTS5, ULICE, OBEC, PSC) VALUES (%1, %2, %3, %4, %5);\n")
                            .arg(number(i), quoted(zuj), quoted(street), quoted(obec), quoted(psc));
    }
    // The address IDs run from 1 to addresses, so the generator ends there.
    c.addressSql += QStringLiteral("SET GENERATOR GEN_UIRADR TO %1;\nCOMMIT;\n").arg(s.addresses());

    // ADR32A: statements, new addresses and changes of existing ones.
    for (int i = 1; i <= s.adr32aStatements(); ++i) {
        // Every fourth statement renames an existing address by KOD_ADR = i, which is one of the
        // keys rowScript inserted. The others insert new addresses from 100001 upwards, above
        // those keys: i = 4 updates 4 and i = 5 inserts 100005.
        if (i % 4 == 0)
            c.adr32aFile += QStringLiteral("UPDATE ADR32A SET ULICE = %1 WHERE KOD_ADR = %2;\n")
                                .arg(quoted(QString::fromUtf8(streets[i % 10]) + QStringLiteral(" (nová)")))
                                .arg(i);
        else
            c.adr32aFile += QStringLiteral(
                "INSERT INTO ADR32A (KOD_ADR, OBEC, CAST_OBCE, ULICE, PSC) VALUES (%1, %2, %3, %4, %5);\n")
                                .arg(number(100000 + i), quoted(town(i)),
                                    quoted(QStringLiteral("Část %1").arg(i % 40)),
                                    quoted(QString::fromUtf8(streets[i % 10])),
                                    quoted(number(10000 + (i % 3000) * 3)));
    }
    c.rows = s.postalCodes() + s.activities() + s.catalogue() + 2 * s.municipalities() + s.addresses()
        + s.adr32aStatements();
    return c;
}

// ---- the manual way

// A package script as isql-fb runs it: the runner's own directives become
// comments, and on an archive what DBARCHIV_OFF keeps from archives is left
// out.
QString manualVariant(const QString& pScript, bool pArchive)
{
    QString out;
    bool archiveOff = false;
    for (const QString& raw : pScript.split(u'\n')) {
        QString line = raw;
        // The stored package text has CR LF, so the CR is removed here. Every output line ends in
        // LF, and writeText restores CR LF.
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString word = line.trimmed().toUpper();
        const bool directive = word == QLatin1StringView("DBARCHIV_ON")
            || word == QLatin1StringView("DBARCHIV_OFF") || word == QLatin1StringView("DBALL_ON")
            || word == QLatin1StringView("DBALL_OFF") || word == QLatin1StringView("ERRORMESSAGE_ON")
            || word == QLatin1StringView("ERRORMESSAGE_OFF");
        // A DBARCHIV_OFF line opens a region that lasts until DBARCHIV_ON. On the archive, every
        // non-blank line in it becomes a comment.
        if (word == QLatin1StringView("DBARCHIV_OFF"))
            archiveOff = true;
        else if (word == QLatin1StringView("DBARCHIV_ON"))
            archiveOff = false;
        // The directive lines themselves are always commented out, for both main and archive,
        // because isql does not know them.
        if (directive || (pArchive && archiveOff && !line.trimmed().isEmpty()))
            out += QStringLiteral("-- ") + line + u'\n';
        else
            out += line + u'\n';
    }
    return out;
}

// The repairs Ravnel makes before the chain of a database at 1.4.9 (those
// that apply to this schema: the others fail and change nothing).
QString manualRepairs(bool pArchive)
{
    // Runs for both databases. Routes whose KOD_ODP has no ODPSKL row lose the code.
    QString t = QStringLiteral(
        "CREATE DOMAIN T_BINBLOB AS BLOB SEGMENT SIZE 32762;\n"
        "CREATE TABLE SOUBORY (\n  KOD_SOUBORU T_CHAR20 NOT NULL,\n  NAZEV T_CHAR40 NOT NULL,\n  BIN "
        "T_BINBLOB\n);\n"
        "COMMIT;\n"
        "UPDATE TRASA SET KOD_ODP = NULL\n"
        "  WHERE (0 = (SELECT COUNT(*) FROM ODPSKL WHERE ODPSKL.KOD_ODPSKL = TRASA.KOD_ODP));\n"
        "COMMIT;\n");
    if (!pArchive)
        t += QStringLiteral("DELETE FROM SUB_OKEC;\nCOMMIT;\n"
                            "ALTER TRIGGER SUBJEKT_BU INACTIVE;\n"
                            "UPDATE SUBJEKT SET KOD_OKEC = NULL;\nCOMMIT;\n"
                            "ALTER TRIGGER SUBJEKT_BU ACTIVE;\n"
                            "UPDATE DOPRAVCE SET DOP_OKEC = NULL;\n"
                            "DELETE FROM OKEC;\nCOMMIT;\n");
    t += QStringLiteral("UPDATE PRELIST SET ODESLANO = NULL;\nCOMMIT;\n");
    return t;
}

// Every IDLIST column a split row copies from its template except the key and UNCISLO, which is
// given separately. The text is placed in all three INSERT ... SELECT statements of manualIdList.
const char* const kIdListCopied
    = "SABLONA, NAZEV, TEXT1, TEXT2, TEXT3, TEXT4, TEXT5, TEXT6, TEXT7, TEXT8, TEXT9, "
      "TEXT10, TEXT11, OCHR1, OCHR2, OCHR3, OCHR4";

// The identification lists: H13 becomes H15 in the texts, and a template's
// list of UN numbers becomes one row per number (the way Ravnel reads the
// lists: separators ", ", " nebo ", " / " and blanks, four digits a number).
QString manualIdList()
{
    // Builds the 15 text columns TEXT1 to TEXT11 and OCHR1 to OCHR4. Each gets both spellings
    // replaced, and the WHERE limits the update to rows that contain either one.
    QStringList columns;
    for (int i = 1; i <= 11; ++i)
        columns << QStringLiteral("TEXT%1").arg(i);
    for (int i = 1; i <= 4; ++i)
        columns << QStringLiteral("OCHR%1").arg(i);
    QStringList sets, conditions;
    for (const QString& c : columns) {
        sets << QStringLiteral("%1 = REPLACE(REPLACE(%1, 'H13', 'H15'), 'H 13', 'H15')").arg(c);
        conditions << QStringLiteral("%1 CONTAINING 'H13' OR %1 CONTAINING 'H 13'").arg(c);
    }
    QString t = QStringLiteral("UPDATE IDLIST SET\n  %1\nWHERE %2;\nCOMMIT;\n")
                    .arg(sets.join(QStringLiteral(",\n  ")), conditions.join(QStringLiteral("\n  OR ")));
    // The block reads each template's UNCISLO and turns every separator into a comma. It fills up
    // to four slots through UNNUM, which keeps the first four characters if they form a nonzero
    // number, and ignores any further numbers. For example, '1005 nebo 2006' becomes '1005,2006':
    // N0 is 1005 and N1 is 2006, the row keeps 1005, and a copy gets 2006. A single '1005' equals
    // TXT and is left alone. 'různé' becomes empty and sets UNCISLO to NULL.
    t += QStringLiteral(R"(SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE ID INTEGER;
  DECLARE MAXID INTEGER;
  DECLARE TXT VARCHAR(40);
  DECLARE S VARCHAR(40);
  DECLARE P INTEGER;
  DECLARE SLOT INTEGER;
  DECLARE N0 VARCHAR(4);
  DECLARE N1 VARCHAR(4);
  DECLARE N2 VARCHAR(4);
  DECLARE N3 VARCHAR(4);
  DECLARE V VARCHAR(4);
  DECLARE FUNCTION UNNUM (X VARCHAR(40)) RETURNS VARCHAR(4) AS
    DECLARE L VARCHAR(4);
  BEGIN
    L = LEFT(X, 4);
    IF (TRIM(L) SIMILAR TO '[0-9]+') THEN
      IF (CAST(TRIM(L) AS INTEGER) <> 0) THEN
        RETURN L;
    RETURN '';
  END
BEGIN
  SELECT MAX(ID_IDL) FROM IDLIST INTO :MAXID;
  FOR SELECT ID_IDL, TRIM(UNCISLO) FROM IDLIST
      WHERE UNCISLO IS NOT NULL AND SABLONA = 1 AND ID_IDL <= :MAXID ORDER BY ID_IDL INTO :ID, :TXT DO
  BEGIN
    S = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(TXT, ', ', ','), ' nebo ', ','), ' / ', ','), 'různé', ''),
          '  ', ','), ' ', ',');
    N0 = ''; N1 = ''; N2 = ''; N3 = ''; SLOT = 0;
    P = POSITION(',' IN S);
    IF (P <= 4) THEN
      N0 = UNNUM(S);
    ELSE
    BEGIN
      WHILE (P > 4) DO
      BEGIN
        V = UNNUM(S);
        IF (SLOT = 0) THEN N0 = V; ELSE IF (SLOT = 1) THEN N1 = V; ELSE IF (SLOT = 2) THEN N2 = V;
        ELSE IF (SLOT = 3) THEN N3 = V;
        SLOT = SLOT + 1;
        S = SUBSTRING(S FROM P + 1);
        P = POSITION(',' IN S);
      END
      IF (S <> '') THEN
      BEGIN
        V = UNNUM(S);
        IF (SLOT = 0) THEN N0 = V; ELSE IF (SLOT = 1) THEN N1 = V; ELSE IF (SLOT = 2) THEN N2 = V;
        ELSE IF (SLOT = 3) THEN N3 = V;
      END
    END
    IF (N0 = '') THEN
      UPDATE IDLIST SET UNCISLO = NULL WHERE ID_IDL = :ID;
    ELSE IF (N0 <> TXT) THEN
    BEGIN
      UPDATE IDLIST SET UNCISLO = :N0 WHERE ID_IDL = :ID;
      IF (N1 <> '') THEN INSERT INTO IDLIST (%1, UNCISLO) SELECT %1, :N1 FROM IDLIST WHERE ID_IDL = :ID;
      IF (N2 <> '') THEN INSERT INTO IDLIST (%1, UNCISLO) SELECT %1, :N2 FROM IDLIST WHERE ID_IDL = :ID;
      IF (N3 <> '') THEN INSERT INTO IDLIST (%1, UNCISLO) SELECT %1, :N3 FROM IDLIST WHERE ID_IDL = :ID;
    END
  END
END^
SET TERM ; ^
COMMIT;
)")
             .arg(QLatin1StringView(kIdListCopied));
    return t;
}

QString manualOdpskl()
{
    // Values shorter than 15 characters are padded on the right with zeros to 15 first, so the
    // positions used below always exist.
    const QString padded
        = QStringLiteral("IIF(CHAR_LENGTH(VLASTNOST) < 15, RPAD(VLASTNOST, 15, '0'), VLASTNOST)");
    // Keeps characters 1 to 13, puts '0' at position 14, then appends characters 15 onward and
    // finally the old 14th. For example, abcdefghijklmno becomes abcdefghijklm0on. NULL values are
    // left alone.
    return QStringLiteral("UPDATE ODPSKL SET VLASTNOST = SUBSTRING(%1 FROM 1 FOR 13) || '0'\n"
                          "  || SUBSTRING(%1 FROM 15) || SUBSTRING(%1 FROM 14 FOR 1)\n"
                          "WHERE VLASTNOST IS NOT NULL;\nCOMMIT;\n")
        .arg(padded);
}

// The invoice texts' table made again as Ravnel makes it.
QString manualZahlZap()
{
    // The foreign key, primary key and trigger are dropped before the table and committed. The
    // table is then created again and its keys and trigger are added back in the same order, with
    // the trigger filling ID_ZAHLZAP from GEN_ZAHLZAP when it is NULL.
    return QStringLiteral(
        "ALTER TABLE SUB_FAK_ZAHLZAP DROP CONSTRAINT FK_ZAHLZAP_SUBFAK;\n"
        "ALTER TABLE SUB_FAK_ZAHLZAP DROP CONSTRAINT PK_SUB_FAK_ZAHLZAP;\n"
        "DROP TRIGGER ZAHLZAP_BI;\n"
        "DROP TABLE SUB_FAK_ZAHLZAP;\n"
        "COMMIT;\n"
        "CREATE TABLE SUB_FAK_ZAHLZAP (\nID_ZAHLZAP  T_ID NOT NULL /* T_ID = NUMERIC(12,0) */,\n"
        "ID_SUB      T_ID NOT NULL /* T_ID = NUMERIC(12,0) */,\nZAHLAVI     T_CHAR120 /* T_CHAR120 = "
        "VARCHAR(120) */,\n"
        "ZAPATI      T_CHAR160 /* T_CHAR160 = VARCHAR(160) */\n);\n"
        "COMMIT;\n"
        "ALTER TABLE SUB_FAK_ZAHLZAP ADD CONSTRAINT PK_SUB_FAK_ZAHLZAP PRIMARY KEY (ID_ZAHLZAP);\n"
        "ALTER TABLE SUB_FAK_ZAHLZAP ADD CONSTRAINT FK_ZAHLZAP_SUBFAK FOREIGN KEY (ID_SUB) REFERENCES "
        "SUB_FAK (ID_SUB) "
        "ON DELETE CASCADE ON UPDATE CASCADE;\n"
        "SET TERM ^ ;\n"
        "CREATE OR ALTER TRIGGER ZAHLZAP_BI FOR SUB_FAK_ZAHLZAP\nACTIVE BEFORE INSERT POSITION 0\nas\nbegin\n"
        "if (new.ID_ZAHLZAP is null) then new.ID_ZAHLZAP = gen_id(GEN_ZAHLZAP, 1);\nend^\n"
        "SET TERM ; ^\n"
        "COMMIT;\n");
}

QString manualInvoiceTexts()
{
    QString declarations, columns, into, inserts;
    // Builds the five header and footer pairs as declarations, selected columns, INTO targets and
    // insert steps. These fill %1 to %4 of the block below.
    for (int i = 1; i <= 5; ++i) {
        declarations += QStringLiteral("  DECLARE Z%1 VARCHAR(120);\n  DECLARE P%1 VARCHAR(160);\n").arg(i);
        columns += QStringLiteral(", TXTZAHL%1, TXTZAP%1").arg(i);
        into += QStringLiteral(", :Z%1, :P%1").arg(i);
        // Each pair is trimmed, with NULL treated as empty. It is inserted only if one side is
        // non-empty, and an empty side is stored as NULL. So '   ' with NULL adds nothing, while
        // 'a' with '' adds ('a', NULL).
        inserts += QStringLiteral(
            "      Z%1 = TRIM(COALESCE(Z%1, ''));\n      P%1 = TRIM(COALESCE(P%1, ''));\n"
            "      IF (Z%1 <> '' OR P%1 <> '') THEN\n"
            "        INSERT INTO SUB_FAK_ZAHLZAP (ID_SUB, ZAHLAVI, ZAPATI) VALUES (:ID, NULLIF(:Z%1, ''), "
            "NULLIF(:P%1, ''));\n")
                       .arg(i);
    }
    // Subjects are read in ID_SUB order, and the row with ID_SUB 0 is skipped.
    return QStringLiteral("SET TERM ^ ;\nEXECUTE BLOCK AS\n  DECLARE ID NUMERIC(12,0);\n%1BEGIN\n"
                          "  FOR SELECT ID_SUB%2 FROM SUB_FAK ORDER BY ID_SUB INTO :ID%3 DO\n  BEGIN\n"
                          "    IF (ID <> 0) THEN\n    BEGIN\n%4    END\n  END\nEND^\nSET TERM ; ^\nCOMMIT;\n")
        .arg(declarations, columns, into, inserts);
}

QString manualVaznoEdit()
{
    // UPPER makes the match on program, section and name ignore case.
    const QString where = QStringLiteral(
        "(UPPER(KOD_PROG) = 'PULNA') AND (UPPER(SEKCE) = 'MAIN') AND (UPPER(NAZEV) = 'VAZNOEDIT')");
    QString t;
    // For each user whose old flag is set, four new rows are inserted with value 1. The inserts
    // read the old rows, so they must come before the DELETE. With rowScript's 49 users this adds
    // 100 rows.
    for (const char* name : { "VAZNOEDITPRIJEZD", "VAZNOEDITODJEZD", "VAZNOEDITVOZY", "VAZNOEDITPOLOZKY" })
        t += QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_B)\n"
                            "  SELECT UZIV, 'PULNA', 'MAIN', '%1', 'B', 1 FROM QXR$PARAMS\n"
                            "  WHERE %2 AND COALESCE(VALUE_B, 0) <> 0;\n")
                 .arg(QLatin1StringView(name), where);
    return t + QStringLiteral("DELETE FROM QXR$PARAMS WHERE %1;\nCOMMIT;\n").arg(where);
}

QString manualVersionRows(const QString& pDemoData)
{
    QString t = QStringLiteral(
        "UPDATE QXR$PARAMS SET VALUE_S = '1.7.9'\n"
        "  WHERE UZIV = 'QXR$PARAMS' AND KOD_PROG = 'QXR' AND SEKCE = 'DATABASE' AND NAZEV = 'VERSION';\n");
    // UPDATE OR INSERT matched on the four key columns, so running the script again changes values
    // without duplicating rows.
    static const char* const rows[][2]
        = { { "JOQ", "8.5.0.2" }, { "VRIX", "8.4.4.0" }, { "PUXA", "8.5.7.1" }, { "PULNA", "8.6.3.2" } };
    for (const auto& row : rows)
        t += QStringLiteral(
            "UPDATE OR INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S)\n"
            "  VALUES ('QXR$PARAMS', 'QXR', 'PROGMINVER', '%1', 'S', '%2') MATCHING (UZIV, KOD_PROG, SEKCE, "
            "NAZEV);\n")
                 .arg(QLatin1StringView(row[0]), QLatin1StringView(row[1]));
    // A null string skips the demo data row, and manualFinish passes one for the archive.
    if (!pDemoData.isNull()) {
        // The demo data's lines joined by CR LF, as the last step stores them.
        QStringList lines = pDemoData.split(QStringLiteral("\r\n"));
        // A file ending in CR LF splits into a trailing empty item, which is dropped so no line
        // break is left at the end. For example, "a\r\nb\r\n" gives 'a' || ASCII_CHAR(13) ||
        // ASCII_CHAR(10) || 'b'.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        QStringList parts;
        for (const QString& line : lines)
            parts << quoted(line);
        t += QStringLiteral("INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_M)\n"
                            "  VALUES ('EVERYBODY', 'QXR', 'DEMODATA', 'DATA', 'M',\n    %1);\n")
                 .arg(parts.join(QStringLiteral(" || ASCII_CHAR(13) || ASCII_CHAR(10)\n    || ")));
    }
    return t + QStringLiteral("COMMIT;\n");
}

// What Ravnel does after the chain, in its order (the steps a database at
// 1.4.9 owes), with the version rows the chain leaves.
QString manualFinish(
    bool pArchive, int pYear, const CodeLists& c, const QString& pAdr32aFile, const QString& pDemoData)
{
    QString t;
    // The ADR32A statements are run through INPUT from the package's own file, so the manual main
    // run executes exactly what the package ships.
    if (!pArchive)
        t += QStringLiteral("INPUT %1;\nCOMMIT;\n").arg(quoted(pAdr32aFile));
    t += QStringLiteral("EXECUTE PROCEDURE P_ZME_SETPOCET_ALL;\nCOMMIT;\n");
    if (!pArchive)
        t += manualIdList();
    // Steps without a condition run for both databases. For the archive, the list is the change
    // counts, ODPSKL, the invoice texts table, HLAS_COV, the VAZNOEDIT rows and the version rows.
    t += manualOdpskl();
    if (!pArchive)
        t += c.pscSql;
    t += manualZahlZap();
    if (!pArchive)
        t += manualInvoiceTexts();
    // ROK is set before the primary key is added. Each subject has a single price row, so (ID_SUB,
    // year) stays unique.
    t += QStringLiteral(
        "UPDATE HLAS_COV SET ROK = %1;\nCOMMIT;\n"
        "ALTER TABLE HLAS_COV ADD CONSTRAINT PK_HLAS_COV PRIMARY KEY (ID_SUB, ROK);\nCOMMIT;\n")
             .arg(pYear);
    // The code lists follow the order of the package's data files, and the 2013 municipalities
    // come after the VAZNOEDIT step.
    if (!pArchive)
        t += c.naceSql + c.catalogueSql + c.zuj1Sql + c.addressSql;
    t += manualVaznoEdit();
    if (!pArchive)
        t += c.zuj2Sql;
    t += manualVersionRows(pArchive ? QString() : pDemoData);
    return t;
}

} // namespace

Installation generateInstallation(const QString& pFolder, const QString& pSourceDir, const Sizes& pSizes)
{
    // The current year fixes the archive's year and the record dates, so output made on different
    // days can differ.
    Installation inst;
    inst.folder = pFolder;
    QDir().mkpath(pFolder);
    const int year = QDate::currentDate().year();
    inst.archiveYear = year - 1;

    // The databases.
    const QString base = pFolder + QStringLiteral("/base");
    QDir().mkpath(base);
    inst.mainDb = base + QStringLiteral("/Zhevor.gdb");
    inst.archiveDb = base + QStringLiteral("/zhevor%1.gdb").arg(inst.archiveYear);
    // Both scripts get the current year. rowScript derives last year from it, and the archive file
    // name uses that same last year.
    const RowScript mainRows = rowScript(pSizes, false, year);
    const RowScript archiveRows = rowScript(pSizes, true, year);
    writeText(base + QStringLiteral("/rows_main.sql"), mainRows.text);
    writeText(base + QStringLiteral("/rows_archive.sql"), archiveRows.text);
    // The rows files must be written before createDatabase, because its script reads them with
    // INPUT.
    createDatabase(inst.mainDb, pSourceDir, base + QStringLiteral("/rows_main.sql"));
    createDatabase(inst.archiveDb, pSourceDir, base + QStringLiteral("/rows_archive.sql"));
    inst.mainRows = mainRows.rows;
    inst.archiveRows = archiveRows.rows;

    // The package: the demo package's scripts, the code tables created by
    // the first step, one data script table by table and one round-robin.
    inst.package = pFolder + QStringLiteral("/package");
    const QString demoSql = pSourceDir + QStringLiteral("/demo/package/sql/");
    QDir().mkpath(inst.package + QStringLiteral("/sql"));
    // The order of this list is the order the upgrade runs the scripts. The callers read it back
    // from inst.chain.
    inst.chain = QStringList { QStringLiteral("zhevor_upd_1.4.9_1.5.2.sql"),
        QStringLiteral("zhevor_upd_1.5.2_data.sql"), QStringLiteral("zhevor_upd_1.5.2_1.6.0.sql"),
        QStringLiteral("zhevor_upd_1.6.0_1.7.0.sql"), QStringLiteral("zhevor_upd_1.7.0_1.7.9.sql"),
        QStringLiteral("zhevor_upd_1.7.9_data.sql") };
    int dataStatements = 0;
    for (const QString& name : inst.chain) {
        QString text = readText(demoSql + name);
        // The code tables are appended to the first script so they exist before the two data
        // scripts load them. The data scripts differ in order and in first ID, 1 and 1000000.
        if (name == QLatin1StringView("zhevor_upd_1.4.9_1.5.2.sql"))
            text += codeTablesDdl(pSizes);
        else if (name == QLatin1StringView("zhevor_upd_1.5.2_data.sql"))
            text += dataRows(pSizes, false, 1, dataStatements);
        else if (name == QLatin1StringView("zhevor_upd_1.7.9_data.sql"))
            text += dataRows(pSizes, true, 1000000, dataStatements);
        writeText(inst.package + QStringLiteral("/sql/") + name, text);
        // Each package script is also written in its manual form for the main database and for the
        // archive. writeText creates the manual folders on the first write.
        writeText(pFolder + QStringLiteral("/manual/main/") + name, manualVariant(text, false));
        writeText(pFolder + QStringLiteral("/manual/archive/") + name, manualVariant(text, true));
        // Counted on the package text, so the directive lines that the manual forms comment out
        // are included in the count.
        inst.packageStatements += countStatements(text);
    }
    const QString demoData = readText(demoSql + QStringLiteral("demodata_data.sql"));
    // The demo data is copied unchanged. The same text also feeds the manual main finish script,
    // which stores it as a parameter row.
    writeText(inst.package + QStringLiteral("/sql/demodata_data.sql"), demoData);

    const CodeLists lists = codeLists(pSizes);
    const QString data = inst.package + QStringLiteral("/data/");
    writeText(data + QStringLiteral("psc2010.10.csv"), lists.pscFile);
    writeText(data + QStringLiteral("cznace2012.08.csv"), lists.naceFile);
    writeText(data + QStringLiteral("ktl2012.11.csv"), lists.catalogueFile);
    writeText(data + QStringLiteral("zuj2012.11.csv"), lists.zuj1File);
    writeText(data + QStringLiteral("zuj2013.07.csv"), lists.zuj2File);
    writeText(data + QStringLiteral("uiradr2012.12.csv"), lists.addressFile);
    writeText(data + QStringLiteral("adr32a_150.sql"), lists.adr32aFile);
    inst.codeListRows = lists.rows;

    // The manual way's own scripts.
    inst.manual = pFolder + QStringLiteral("/manual");
    writeText(inst.manual + QStringLiteral("/main/repair.sql"), manualRepairs(false));
    writeText(inst.manual + QStringLiteral("/archive/repair.sql"), manualRepairs(true));
    // The main finish script gets the ADR32A file path inside the package, because it runs it
    // through INPUT. The archive gets the archive year and no demo data.
    writeText(inst.manual + QStringLiteral("/main/finish.sql"),
        manualFinish(false, year, lists, data + QStringLiteral("adr32a_150.sql"), demoData));
    writeText(inst.manual + QStringLiteral("/archive/finish.sql"),
        manualFinish(true, inst.archiveYear, lists, QString(), QString()));
    return inst;
}

QString importRebuildScript(const QString& pMainDb, const QString& pMetadataScript)
{
    // The metadata script runs first, because every later statement changes tables and procedures
    // that it creates.
    QString t = QStringLiteral("INPUT %1;\nCOMMIT;\n").arg(quoted(pMetadataScript));
    // The import layout (as p_ConvertImportSchema makes it).
    t += QStringLiteral(
        "INSERT INTO QXR$PARAMS (UZIV, KOD_PROG, SEKCE, NAZEV, DATATYP, VALUE_S, SPRAVCE)\n"
        "  VALUES ('QXR$PARAMS', 'QXR', 'DATABASE', 'VERSION', 'S', '1.7.9', 1);\n"
        "CREATE TABLE DBIMEX_ID_SYNCHRO (\n  TBL_NAME CHAR(25) CHARACTER SET UNICODE_FSS NOT NULL,\n"
        "  FLD_NAME CHAR(25) CHARACTER SET UNICODE_FSS NOT NULL,\n  ID_DBIMEX T_ID NOT NULL,\n  ID_ZHEVOR "
        "T_ID NOT NULL,\n"
        "  CONSTRAINT PK_IDSYNCHRO PRIMARY KEY (TBL_NAME, FLD_NAME, ID_DBIMEX)\n);\n"
        "ALTER TABLE SUBJEKT ADD ID_SUBQXR T_ID;\nALTER TABLE SUBJEKT ADD ID_SUBOBEC T_ID;\n"
        "ALTER TABLE SUB_KON ADD ID_KONQXR T_ID;\nALTER TABLE POVOLODP ADD ID_UPRESQXR T_ID;\n"
        "ALTER TABLE ODPEVI ADD ID_ODPEVIQXR T_ID;\nALTER TABLE ODBER ADD ID_ODBERQXR T_ID;\n"
        "ALTER TABLE IDLIST ADD ID_IDLQXR T_ID;\nALTER TABLE SUBJEKT ADD IDENTIFIKATOR T_CHAR30;\nCOMMIT;\n"
        "ALTER TABLE ZARSKLADKA ALTER KOD_SKLADKA DROP NOT NULL;\nALTER TABLE ZARSKLADKA ALTER ID_SUBMAJ "
        "DROP NOT NULL;\n"
        "COMMIT;\n");
    // Foreign keys that point at the code lists' primary keys go.
    const QString codeLists = QStringLiteral("'ADR32A', 'ADRLQ', 'AKCE', 'AKCE_SYNCHRO', 'BANKA', 'BASEL', "
                                             "'DRUHOBAL', 'ELEKTROZAR', 'FUNKCE', 'IDLIST', "
                                             "'JEDNOTKA', 'KATALOG', 'KATASTR', 'KRAJ', 'KTLBASEL', "
                                             "'MATERIAL', 'NADOBA', 'NAKLODP', 'OBECRP', 'OKEC', 'OKRES', "
                                             "'ORP_KON', 'POVER', 'PRAVO', 'PSC', 'SKARTACE', 'SKLADKAKOD', "
                                             "'SKLADKOD', 'STAT', 'SYMKONS', 'UZIVATEL', "
                                             "'VLASTNOST', 'ZARIZKOD', 'ZUJ', 'ZKTLUPRES', 'ZKATALOG'");
    // Finds every foreign key whose index refers to the primary key of one of the listed tables
    // and drops it by dynamic statement, so the copied code lists can be loaded without those
    // constraints. Two further foreign keys are then dropped by name, and P_GET_LOGIN falls back
    // from the session's login to the client address and then to NO_NAME.
    t += QStringLiteral(
        "SET TERM ^ ;\n"
        "EXECUTE BLOCK AS\n  DECLARE R VARCHAR(63);\n  DECLARE C VARCHAR(63);\nBEGIN\n"
        "  FOR SELECT TRIM(FK.RDB$RELATION_NAME), TRIM(FK.RDB$CONSTRAINT_NAME)\n"
        "      FROM RDB$RELATION_CONSTRAINTS PK\n"
        "      JOIN RDB$INDICES I ON I.RDB$FOREIGN_KEY = PK.RDB$INDEX_NAME\n"
        "      JOIN RDB$RELATION_CONSTRAINTS FK ON FK.RDB$INDEX_NAME = I.RDB$INDEX_NAME\n"
        "      WHERE PK.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' AND PK.RDB$RELATION_NAME IN (%1)\n"
        "      INTO :R, :C DO\n"
        "    EXECUTE STATEMENT 'ALTER TABLE \"' || R || '\" DROP CONSTRAINT \"' || C || '\"';\n"
        "END^\n"
        "SET TERM ; ^\nCOMMIT;\n"
        "ALTER TABLE SPEDO DROP CONSTRAINT FK_SPE_PRE;\nALTER TABLE ODPEVI DROP CONSTRAINT "
        "FK_ODPEVI_VRAK;\nCOMMIT;\n"
        "SET TERM ^ ;\n"
        "CREATE OR ALTER PROCEDURE P_GET_LOGIN\nRETURNS (\n    P_LOGIN VARCHAR(40))\nAS\nBEGIN\n"
        "  P_LOGIN = RDB$GET_CONTEXT('USER_SESSION', 'UZI_LOGIN');\n"
        "  IF ((P_LOGIN IS NULL) OR (P_LOGIN = '')) THEN P_LOGIN = RDB$GET_CONTEXT('SYSTEM', "
        "'CLIENT_ADDRESS');\n"
        "  IF ((P_LOGIN IS NULL) OR (P_LOGIN = '')) THEN P_LOGIN = 'NO_NAME';\nEND^\n"
        "SET TERM ; ^\n")
             .arg(codeLists);
    // The eight triggers are dropped and committed before the copies below, so copying rows into
    // these tables does not fire them.
    for (const char* trigger : { "SUBJEKT_BU", "POVOLODP_BU", "SUBJEKT_AIUD", "ODPEVI_BU", "ODPEVI_AIUD",
             "ZMENA_AIUD", "SPIS_AIUD", "ZARIZ_AU" })
        t += QStringLiteral("DROP TRIGGER %1;\n").arg(QLatin1StringView(trigger));
    t += QStringLiteral("COMMIT;\n");
    // The six code lists from the upgraded main database.
    static const char* const copied[][2]
        = { { "NAKLODP", "KOD, NAZEV" }, { "KATALOG", "KOD_ODP, NAZEV, KTG, NEBEZPECNY" },
              { "OBECRP", "KOD_OBEC, NAZEV" }, { "ZUJ", "NUTS5, NAZEV, NUTS4, KOD_ORP" },
              { "KATASTR", "KOD_KU, NAZEV" }, { "VRAK_ZNACKAMAISOH", "ID_ZNACKA, NAZEV" } };
    t += QStringLiteral("SET TERM ^ ;\n");
    // Each table gets one EXECUTE BLOCK that reads its columns from the main database through an
    // external data source and inserts them row by row. Every column goes through a VARCHAR(300)
    // variable. For ZUJ this means V0 to V3, read by SELECT NUTS5, NAZEV, NUTS4, KOD_ORP FROM ZUJ.
    for (const auto& table : copied) {
        const QStringList columns = QString::fromLatin1(table[1]).split(QStringLiteral(", "));
        QStringList declarations, into;
        for (int i = 0; i < columns.size(); ++i) {
            declarations << QStringLiteral("  DECLARE V%1 VARCHAR(300);").arg(i);
            into << QStringLiteral(":V%1").arg(i);
        }
        t += QStringLiteral("EXECUTE BLOCK AS\n%1\nBEGIN\n"
                            "  FOR EXECUTE STATEMENT 'SELECT %2 FROM %3'\n"
                            "      ON EXTERNAL DATA SOURCE %4 AS USER 'SYSDBA' INTO %5 DO\n"
                            "    INSERT INTO %3 (%2) VALUES (%5);\nEND^\n")
                 .arg(declarations.join(u'\n'), QString::fromLatin1(table[1]), QString::fromLatin1(table[0]),
                     quoted(pMainDb), into.join(QStringLiteral(", ")));
    }
    // A single SET TERM ^ surrounds all six blocks, so each block ends with ^ and the terminator
    // is reset once at the end.
    t += QStringLiteral("SET TERM ; ^\nCOMMIT;\n");
    return t;
}

} // namespace upgbench
