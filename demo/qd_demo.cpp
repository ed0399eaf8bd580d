// Creates a small embedded demo database and prints what the data-access
// layer reads from it: server version, on-disk structure, page size and a
// few rows.
//
//   qd_demo [folder]     (default: the private temporary folder)

#include "platform/files/files.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

using namespace qd::fb;

namespace {

// Writes one line to stdout as UTF-8 followed by a newline, so the Czech texts keep their letters
// whatever the console locale.
void say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

// Runs one statement through a fresh query and commits the default transaction at once, so a table
// created here is visible to the statements that follow.
void exec(Database& db, const QString& sql)
{
    Query q(&db);
    q.SQL << sql;
    q.ExecQuery();
    db.DefaultTransaction().Commit();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString folder;
    try {
        // Without an argument the database goes to qd_demo under the private temporary folder;
        // finding that folder may throw, which ends the demo with exit code 1.
        folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qd::platform::privateTempDir() + "/qd_demo";
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Chyba: %s\n", e.what());
        return 1;
    }
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "Chyba: složku %s nelze vytvořit.\n", qPrintable(folder));
        return 1;
    }
    // Made absolute after the folder exists, so the printed folder and the database path are full
    // paths even for a relative argument.
    folder = QFileInfo(folder).absoluteFilePath();
    say(QStringLiteral("Složka ukázkové databáze: %1").arg(folder));

    Database db;
    db.DatabaseName = folder + "/demo.fdb";
    db.DBParams = {"user_name=SYSDBA", "lc_ctype=WIN1250"};
    try {
        if (QFileInfo::exists(db.DatabaseName)) {
            // Only a Firebird database that an earlier run left is replaced;
            // any other file of that name makes the open fail first.
            db.Open();
            db.DropDatabase();
        }
        // Created fresh on every run, since any earlier database of that name was dropped just
        // above.
        db.CreateDatabase({8192, "WIN1250", 3});
        exec(db, "CREATE TABLE UZIVATEL (LOGIN VARCHAR(40) NOT NULL PRIMARY KEY, JMENO VARCHAR(40), "
                 "PRIJMENI VARCHAR(40))");
        // One insert statement is reused for all rows, with only its named parameters changed; the
        // three rows are committed together after the loop.
        Query ins(&db);
        ins.SQL << "INSERT INTO UZIVATEL (LOGIN, JMENO, PRIJMENI) VALUES (:LOGIN, :JMENO, :PRIJMENI)";
        // The literals are UTF-8 in the source, which is why each value is read with
        // QString::fromUtf8 before it becomes a parameter.
        const char* rows[][3] = {{"NOVAK", "Jiří", "Novák"}, {"DVORAKOVA", "Růžena", "Dvořáková"},
                                 {"SKODA", "Přemysl", "Škoda"}};
        for (const auto& r : rows) {
            ins.ParamByName("LOGIN").SetAsString(QString::fromUtf8(r[0]));
            ins.ParamByName("JMENO").SetAsString(QString::fromUtf8(r[1]));
            ins.ParamByName("PRIJMENI").SetAsString(QString::fromUtf8(r[2]));
            ins.ExecQuery();
        }
        db.DefaultTransaction().Commit();
        db.Close();

        // Reopened after the close, so everything printed below is read back from the stored
        // database through a new attachment.
        db.Open();
        const DbInfo info = db.Info();
        say(QStringLiteral("Databáze: %1").arg(db.DatabaseName));
        say(QStringLiteral("Verze serveru: %1").arg(db.ServerVersion()));
        say(QStringLiteral("ODS: %1.%2").arg(info.odsMajor).arg(info.odsMinor));
        say(QStringLiteral("Velikost stránky: %1").arg(info.pageSize));
        say(QStringLiteral("SQL dialekt: %1").arg(info.dialect));
        say(QStringLiteral("Znaková sada spojení: %1").arg(db.Charset()));
        say(QStringLiteral("Připojení uživatelé: %1").arg(db.Attachments().size()));
        Query sel(&db);
        sel.SQL << "SELECT LOGIN, JMENO, PRIJMENI FROM UZIVATEL ORDER BY LOGIN";
        sel.ExecQuery();
        say(QStringLiteral("Uživatelé:"));
        // Rows come in LOGIN order, so with the three rows above DVORAKOVA prints first, then
        // NOVAK, then SKODA.
        while (!sel.Eof()) {
            say(QStringLiteral("  %1: %2 %3")
                    .arg(sel.FN("LOGIN").AsString(), sel.FN("JMENO").AsString(), sel.FN("PRIJMENI").AsString()));
            sel.Next();
        }
        sel.Close();
        // The commit ends the reading transaction before the database is closed.
        db.DefaultTransaction().Commit();
        db.Close();
    } catch (const FbError& e) {
        std::fprintf(stderr, "Chyba databáze (%d): %s\n", e.gdsCode(), e.message().toUtf8().constData());
        return 1;
    }
    return 0;
}
