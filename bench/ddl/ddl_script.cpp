// Writes the DDL script of a database (TFIBExtract, whole database) into a
// file in WIN1250, as the import rebuild does: the writer's side of
// bench_ddl, timed as a whole process like isql-fb -x.
//
//   ddl_script <database> <output file>
//
// The login is SYSDBA (embedded engine, or ISC_USER/ISC_PASSWORD of the
// environment for a server). Exit code 0 on success, 1 with the error on
// standard error otherwise.
#include "database/QDextract.h"

#include "platform/firebird/fbdb.h"
#include "platform/text/qdtext.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: ddl_script <database> <output file>\n");
        return 1;
    }
    try {
        qd::fb::Database db;
        db.DatabaseName = args[1];
        db.DBParams << QStringLiteral("user_name=SYSDBA") << QStringLiteral("lc_ctype=WIN1250");
        db.Open();
        TFIBExtract x(&db);
        x.ExtractObject(eoDatabase);
        qsizetype size = 0;
        for (const QString& e : x.Items())
            size += e.size() + 2;
        QString text;
        text.reserve(size);
        for (const QString& e : x.Items()) {
            text += e;
            text += QLatin1StringView("\r\n");
        }
        const QByteArray bytes = qd::text::toWin1250(text);
        QFile f(args[2]);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "%s cannot be written\n", qPrintable(args[2]));
            return 1;
        }
        f.close();
        db.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
