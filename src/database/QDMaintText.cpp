/*
 * Pure text helpers behind the maintenance routines, none of which touches a database. They cover
 * the table of server versions and their structure marker domains with two fixed walk orders, the
 * server version cut from a version string, and the key condition and generated statements of a
 * table. They also give the database kind from a file name and the backup, scratch and
 * changed-extension path forms. The file-name helpers share fileNameStart, so a dot in a folder
 * name is never taken for an extension.
 */
#include "database/QDMaintText.h"

#include "all/QDfunc/QDfunc.h"

namespace {

// Index of the first character of the file name (after the last separator).
qsizetype fileNameStart(const QString& path)
{
    // Both separator kinds count, whichever comes last; with neither, a drive prefix ends the
    // folder part, so "C:zhevor.gdb" starts its name at 2 and a bare "base.fdb" at 0.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype back = path.lastIndexOf(QLatin1Char('\\'));
    qsizetype sep = std::max(slash, back);
    if (sep < 0 && path.size() >= 2 && path.at(1) == QLatin1Char(':'))
        sep = 1; // "C:zhevor.gdb"
    return sep + 1;
}

// Position of the extension's dot in the file name, -1 when there is none.
qsizetype extensionDot(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot before the file name belongs to a folder: "dir.v1/base" gives -1, so nothing is cut.
    return dot >= fileNameStart(path) ? dot : -1;
}

// The path without the extension of its file name (folders with dots kept).
QString withoutFileExt(const QString& path)
{
    const qsizetype dot = extensionDot(path);
    return dot >= 0 ? path.left(dot) : path;
}

} // namespace

const std::vector<TStructureMarker>& p_StructureMarkers()
{
    // Built once on first call. The lookups below stop at the first exact match, so each version
    // text and each domain must appear only once.
    static const std::vector<TStructureMarker> markers {
        { QStringLiteral("0.9"), QStringLiteral("S_VER09") },
        { QStringLiteral("1.5"), QStringLiteral("S_VER15") },
        { QStringLiteral("2.0"), QStringLiteral("S_VER20") },
        { QStringLiteral("2.1"), QStringLiteral("S_VER21") },
        { QStringLiteral("2.5"), QStringLiteral("S_VER25") },
        { QStringLiteral("6.0"), QStringLiteral("S_VER60") },
        { QStringLiteral("6.2"), QStringLiteral("S_VER102") },
        { QStringLiteral("3.0"), QStringLiteral("S_VER30") },
        { QStringLiteral("4.0"), QStringLiteral("S_VER40") },
        { QStringLiteral("5.0"), QStringLiteral("S_VER50") },
    };
    return markers;
}

QStringList p_MarkerDropOrder()
{
    // Lists the same ten domains as p_StructureMarkers; p_MarkerLookupOrder below differs from it
    // only by swapping the first and third entries.
    return { QStringLiteral("S_VER09"), QStringLiteral("S_VER102"), QStringLiteral("S_VER15"),
        QStringLiteral("S_VER20"), QStringLiteral("S_VER21"), QStringLiteral("S_VER25"),
        QStringLiteral("S_VER60"), QStringLiteral("S_VER30"), QStringLiteral("S_VER40"),
        QStringLiteral("S_VER50") };
}

QStringList p_MarkerLookupOrder()
{
    return { QStringLiteral("S_VER15"), QStringLiteral("S_VER102"), QStringLiteral("S_VER09"),
        QStringLiteral("S_VER20"), QStringLiteral("S_VER21"), QStringLiteral("S_VER25"),
        QStringLiteral("S_VER60"), QStringLiteral("S_VER30"), QStringLiteral("S_VER40"),
        QStringLiteral("S_VER50") };
}

QString p_MarkerDomainOf(const QString& serverVersionText)
{
    // Exact string comparison; an unknown version gives an empty domain.
    for (const auto& m : p_StructureMarkers())
        if (m.serverVersion == serverVersionText)
            return m.domain;
    return {};
}

QString p_ServerVersionOfMarker(const QString& domain)
{
    for (const auto& m : p_StructureMarkers())
        if (m.domain == domain)
            return m.serverVersion;
    return {};
}

QString p_ServerVersionText(const QString& serverVersionString)
{
    // Takes the three characters from index 4, so "WI-V3.0.10" gives "3.0"; a string of four
    // characters or fewer gives empty text and thus "0.9".
    const QString text = serverVersionString.mid(4, 3);
    return text.isEmpty() ? QStringLiteral("0.9") : text;
}

void p_BuildKeyCondition(const QStringList& keyColumns, QString& columns, QString& condition)
{
    // Cleared first, so an empty key list leaves both outputs empty, which p_BuildTableSqlTexts
    // reads as a table without a key. Names are used as given, unquoted.
    columns.clear();
    condition.clear();
    for (const QString& col : keyColumns) {
        if (columns.isEmpty()) {
            columns = col;
            condition = QStringLiteral("(%1=:%2)").arg(col, col);
        } else {
            columns = QStringLiteral("%1,%2").arg(columns, col);
            condition += QStringLiteral(" AND (%1=:%2)").arg(col, col);
        }
    }
}

bool p_BuildTableSqlTexts(const QString& table, const QStringList& columns, const QStringList& keyColumns,
    bool orderByKey, TTableSqlTexts& out)
{
    // Reset first, so a table without columns returns false with every text empty.
    out = {};
    if (columns.isEmpty())
        return false;

    QStringList selectList, valueList, assignments;
    for (const QString& col : columns) {
        selectList << table + QLatin1Char('.') + col;
        valueList << QLatin1Char(':') + col;
        assignments << col + QStringLiteral("=:") + col;
    }
    const QString nl = QString::fromLatin1(kSqlLineBreak);
    const QString select = selectList.join(QLatin1Char(','));

    out.select = QStringLiteral("SELECT %1").arg(select) + nl + QStringLiteral("FROM %1").arg(table);
    out.insert = QStringLiteral("INSERT INTO %1").arg(table) + nl
        + QStringLiteral("(%1)").arg(columns.join(',')) + nl + QStringLiteral("VALUES") + nl
        + QStringLiteral("(%1)").arg(valueList.join(','));

    QString keyCols, keyCond;
    p_BuildKeyCondition(keyColumns, keyCols, keyCond);
    // Without a primary key only select and insert are filled; refresh, update and delete stay
    // empty, and no ORDER BY is added even with orderByKey.
    if (keyCols.isEmpty())
        return true;

    if (orderByKey)
        out.select += nl + QStringLiteral("ORDER BY %1").arg(keyCols);
    out.refresh = QStringLiteral("SELECT %1").arg(select) + nl + QStringLiteral("FROM %1").arg(table) + nl
        + QStringLiteral("WHERE %1").arg(keyCond);
    // Every colon gets the OLD_ prefix, so "(A=:A)" becomes "(A=:OLD_A)" and the row is found by
    // its key values from before the edit, while SET still takes the new ones.
    const QString oldCond = QString(keyCond).replace(QLatin1Char(':'), QStringLiteral(":OLD_"));
    out.update = QStringLiteral("UPDATE %1").arg(table) + nl
        + QStringLiteral("SET %1").arg(assignments.join(',')) + nl + QStringLiteral("WHERE %1").arg(oldCond);
    out.del = QStringLiteral("DELETE FROM %1").arg(table) + nl + QStringLiteral("WHERE %1").arg(oldCond);
    return true;
}

unsigned char p_DbKindOfFilePart(const QString& filePart)
{
    // Only the part before the first dot, lower-cased, is tested, and the checks run in order, so
    // a name holding both "zhevor" and "dbisoh" is kind 1.
    const QString f = filePart.section(QLatin1Char('.'), 0, 0).toLower();
    if (f.contains(QLatin1String("zhevor")))
        return 1;
    if (f.contains(QLatin1String("dbtavmor")))
        return 2;
    if (f.contains(QLatin1String("dbisoh")))
        return 3;
    return 0;
}

QString p_BackupTimeStamp(const QDateTime& when)
{
    // The quoted underscores are literal: underscore, eight date digits, underscore, then 24-hour
    // hours and minutes.
    return when.toString(QStringLiteral("'_'yyyyMMdd'_'HHmm"));
}

QString p_DefaultBackupFileName(const QString& databasePath, const QDateTime& when, const QString& backupExt)
{
    // "/data/db.v2/base.fdb" becomes "/data/db.v2/base", then the stamp, a dot and backupExt.
    return withoutFileExt(databasePath) + p_BackupTimeStamp(when) + QLatin1Char('.') + backupExt;
}

QString p_ScratchCopyPath(const QString& folder, const QString& extension)
{
    // The name is appended directly, so folder must already end with its separator; when
    // qd::isWindowsStylePath holds, the folder is lower-cased like the name.
    QString dir = qd::isWindowsStylePath(folder) ? folder.toLower() : folder;
    QString name = QStringLiteral("dbreidx");
    if (!extension.isEmpty())
        name += QLatin1Char('.') + extension.toLower();
    return dir + name;
}

QString p_LowerDbPath(const QString& path) { return qd::isWindowsStylePath(path) ? path.toLower() : path; }

QString p_ChangeFileExt(const QString& path, const QString& newExt)
{
    // A path without an extension gets one added: "base" becomes "base.newExt".
    return withoutFileExt(path) + QLatin1Char('.') + newExt;
}

QString p_QuoteIdentifier(const QString& name)
{
    // Inner quotes are doubled after trimming, so a"b becomes "a""b".
    QString n = name.trimmed();
    n.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}
