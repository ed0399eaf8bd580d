#pragma once
// Comparing the schemas of two databases: what isql-fb -x writes of each,
// and what the system tables hold (index activity, sequence start and
// increment, descriptions, parameters, column types, grants), as text lines
// that tests compare with EXPECT_EQ. Names the server makes (RDB$12,
// INTEG_5) are replaced by their pattern, since a rebuilt database numbers
// them anew, CR LF counts as LF and a NULL number as 0.

#include <QString>
#include <QStringList>

namespace qd::fb {
class Database;
}

namespace qdtest {

// True when isql-fb can be started.
bool haveIsql();

// isql-fb -x of a database file that no other attachment holds open.
QString isqlExtract(const QString& path);

// Runs a script file with isql-fb -b (stops at the first error) on the
// closed database at path; the script itself connects to nothing. Returns
// isql's output, empty when it ended without error.
QString runIsqlScript(const QString& path, const QString& scriptFile, const QString& charset);

// The paragraphs of an isql -x text (statements and their comment lines,
// split at empty lines), sorted: the order of objects a rebuild cannot keep
// (views in the order of their id) does not count. The header is left out;
// without grants, so are roles, grants and role descriptions.
QStringList isqlParagraphs(const QString& extract, bool withGrants = true);

// The schema as the system tables hold it, one sorted line per fact.
QStringList schemaCatalogue(qd::fb::Database& db, bool withGrants = true);

// The rows of a table, one line each, ordered by its first column: text as
// the bytes the connection gets (hexadecimal), times with all four decimals.
QStringList tableRows(qd::fb::Database& db, const QString& table);

} // namespace qdtest
