#pragma once
// isql-fb and gbak runs of the benchmarks, and the end state of a database
// as text, so that two ways of doing the same work can be shown to leave the
// same database.

#include "fbbench.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qdbench {

// isql-fb -q -bail as SYSDBA with WIN1250 on pDatabase (empty: the script
// connects or creates itself) running pScript. Throws with isql's output
// when it fails or writes anything but what pExpectOutput allows (by default
// nothing at all).
ProcessRun runIsqlScript(const QString& pDatabase, const QString& pScript, bool pExpectOutput = false);

// gbak with pArgs as SYSDBA; throws with its output when it fails.
ProcessRun runGbak(const QStringList& pArgs);

// Rows to leave out of the state: rows that are bookkeeping of a program
// rather than the work both ways do.
struct StateExclusions {
    QStringList tables; // not dumped at all
    QString paramsCondition; // a WHERE condition on QXR$PARAMS; empty: every row
};

// The end state of the database as sorted lines: its domains, tables and
// columns, indexes, constraints, triggers, procedures, views, exceptions,
// generators with their values, and per table the row count with a hash of
// every row's values (order-independent). Names the engine makes up (RDB$…,
// INTEG_…) are left out; so is the text of procedure and trigger bodies.
QByteArray databaseState(const QString& pDatabase, const StateExclusions& pExclusions);

// The lines in which two states differ (up to pMax of each side), empty when
// they are the same.
QString stateDifference(const QByteArray& pA, const QByteArray& pB, int pMax = 12);

} // namespace qdbench
