#pragma once
// Throwaway product databases of the three layouts and delivered data files
// for the code-list and upgrade-data tests.

#include "tests/support/fbtestdb.h"
#include "tests/support/testenv.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <ostream>

// Readable values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace updtest {

// A database of the product layout (file "zhevor.fdb", or pFileName) from the
// demo schema, or of the prefixed layout 2 ("dbtavmor.fdb") from a small
// script of its code-list tables. The default transaction is started.
std::unique_ptr<qdtest::EmbeddedDb> productDb(const QString& pFileName = QStringLiteral("zhevor.fdb"));
std::unique_ptr<qdtest::EmbeddedDb> prefixedDb();

// Writes pLines as a WIN1250 file, lines ended by pEol.
void writeWin1250(const QString& pPath, const QStringList& pLines, const char* pEol = "\r\n");

// Every code-list file the main database's post-upgrade steps read, into
// the folder pDir (ending with "/"), one or two rows each.
void writeDataFiles(const QString& pDir);

qint64 count(qd::fb::Database& pDb, const QString& pSql);
QString text(qd::fb::Database& pDb, const QString& pSql);
// The rows of a query as "a|b|c" lines (NULL as "<null>").
QStringList rows(qd::fb::Database& pDb, const QString& pSql);

} // namespace updtest
