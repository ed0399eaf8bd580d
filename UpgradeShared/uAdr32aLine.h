#pragma once
// The rules for one line of the delivered ADR32A statement file, without a
// database: a small tokenizer and a grammar checker. A line is blank or one
// statement on the table ADR32A, optionally ended by ";":
//
//   INSERT INTO ADR32A [(column, ...)] VALUES (expression, ...)
//   UPDATE ADR32A SET column = expression, ... [WHERE condition]
//   DELETE FROM ADR32A [WHERE condition]
//
// Expressions and conditions are made of string literals ('...' and the
// q'...' form), numbers, NULL, the columns of ADR32A, + - * / ||, the
// comparisons = <> != < > <= >=, AND, OR, NOT, IS [NOT] NULL, [NOT] IN
// (literals), [NOT] LIKE, [NOT] STARTING [WITH], [NOT] BETWEEN ... AND ...
// and parentheses.
//
// Not there, so refused: function calls (GEN_ID, SUBSTRING, ...), subqueries,
// context variables (CURRENT_USER, ...), other tables (also one whose name
// only begins with ADR32A), quoted names, comments, parameters, typed
// literals (DATE '...'), a second statement, and any control character
// that cannot stand in SQL text: the client would pass a statement only up
// to a NUL and the engine run the shortened statement.

#include <QString>
#include <QStringList>

// Empty for a blank line or an accepted statement (pStatement gets it
// trimmed and without a trailing ";"), else the Czech reason it is refused
// (pStatement is then empty). pColumns: the columns of ADR32A, any case.
QString p_CheckAdr32aLine(const QString& pLine, const QStringList& pColumns, QString& pStatement);
