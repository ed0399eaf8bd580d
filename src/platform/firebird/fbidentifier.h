#pragma once
// How a name is written into a Firebird statement: bare when the server
// would read it back unchanged, else in double quotes with inner quotes
// doubled. One rule for every statement the programs write (DDL scripts,
// the grid's ORDER BY).

#include <QString>

// Identifier form of a name for a connection of the given SQL dialect
// (dialect 1 has no quoted names: the name upper-cased). A name already in
// double quotes is returned as it is.
QString p_FormatIdentifier(const QString& pName, int pDialect);
// True for the reserved words of Firebird 3 (upper case).
bool p_IsReservedWord(const QString& pWord);
