/*
 * Works out which database file an attachment really reached, and whether a database name points
 * to a file on this computer. For a served database, the file name comes from the server's
 * monitoring table. For a local file, it comes from the resolved path.
 */
#include "database/QDDbName.h"

#include "all/QDfunc/QDfunc.h"
#include "all/QDfunc/qdexception.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"

#include <QFileInfo>
#include <QSysInfo>

QString p_ServerFileName(qd::fb::Database& pDb)
{
    if (!pDb.Connected())
        throw qd::Exception(QStringLiteral("Databáze %1 není připojena.").arg(pDb.DatabaseName));
    // Uses a read-only transaction of its own, so the caller's default transaction stays as it
    // was.
    qd::fb::Transaction tr(&pDb);
    tr.ReadOnly = true;
    tr.StartTransaction();
    QString name;
    {
        qd::fb::Query q(&pDb, &tr);
        q.SQL << QStringLiteral("SELECT MON$DATABASE_NAME FROM MON$DATABASE");
        q.ExecQuery();
        if (!q.Eof())
            name = q.Fields(0).AsString().trimmed();
        q.Close();
    }
    tr.Commit();
    if (name.isEmpty())
        throw qd::Exception(QStringLiteral("Server neuvedl soubor databáze %1.").arg(pDb.DatabaseName));
    return name;
}

QString p_RealDbName(qd::fb::Database& pDb)
{
    const QString typed = pDb.DatabaseName.trimmed();
    QString server, port, path;
    if (!p_SplitServerPath(typed, server, port, path))
        return typed.left(typed.indexOf(u':')).trimmed() + QLatin1Char(':') + p_ServerFileName(pDb);
    const QString file = QFileInfo(path).canonicalFilePath();
    // An empty canonical path means the file was not found here, so the server is asked instead.
    return file.isEmpty() ? p_ServerFileName(pDb) : file;
}

QString p_FileOnThisComputer(const QString& pDbName)
{
    QString server, port, path;
    if (p_SplitServerPath(pDbName.trimmed(), server, port, path))
        return path;
    // Compared in lowercase, so any casing of a loopback name or this host's name counts.
    const QString host = server.toLower();
    if (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")
        || host == QLatin1String("::1") || host == QSysInfo::machineHostName().toLower())
        return path;
    return QString();
}
