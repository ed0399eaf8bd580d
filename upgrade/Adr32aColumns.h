#pragma once
// What the version chain does to the table ADR32A, read from the text of
// its statements without a database: the plan checks the ADR32A statement
// file of a post-upgrade step against the columns the load will see, which
// are those the chain leaves, not those there before it.
//
// Read: ALTER TABLE ADR32A with ADD [COLUMN], DROP [COLUMN] and ALTER
// [COLUMN] ... TO clauses (constraints change no column), CREATE TABLE and
// RECREATE TABLE ADR32A (the columns it defines), DROP TABLE ADR32A. Names
// in double quotes keep their case, others are upper-cased; comments and
// string literals are passed over.
//
// Not there: a statement built at run time (EXECUTE STATEMENT, EXECUTE
// BLOCK), which names no column the plan could see; the load's own check
// still holds the file against the table it finds.

#include <QString>
#include <QStringList>

// The columns of ADR32A after pStatements ran in order on a database whose
// ADR32A had pColumns (empty: no such table). Statements on other tables
// change nothing.
QStringList p_Adr32aColumnsAfter(const QStringList& pColumns, const QStringList& pStatements);

// Whether a statement could touch ADR32A's columns at all: a cheap filter
// before p_Adr32aColumnsAfter, so that the plan keeps no other statements.
bool p_NamesAdr32a(const QString& pStatement);
