#pragma once
// The checks the upgrade runs on a database before it changes anything: the
// server version, exclusive use, records that belong to an archive year, and
// duplicate identification codes (which are cleared, not reported). Each
// check tells the user about its own failure and answers false.

#include <QDate>
#include <QString>
#include <QStringList>

namespace qd::fb {
class Database;
class Transaction;
}

// The first two decimal digits of a server version text as one number
// ("LI-V3.0.11.33637 Firebird 3.0" gives 30, "WI-V2.1.3" 21); 0 without digits.
int p_ServerVersionNumber(const QString& pServerVersion);

// The texts of the exclusive-use boxes: without the user list, and with it.
QString p_ExclusiveUseText();
QString p_ExclusiveUseText(const QStringList& pUsers);
QString p_ExclusiveUseQuestion(const QString& pDbName);

// The SQL of the archive-record check, with the cut-off date as the
// parameters :pDatum1 to :pDatum4.
QString p_ArchiveRecordsSql();
// 1 January of last year.
QDate p_ArchiveCutOffDate(const QDate& pToday = QDate::currentDate());

// At least Firebird 2.1, else the information box and false.
bool p_CheckFbVersion(qd::fb::Database& pDb);

// No other attachment of the database, or the user chose to go on after
// ending them; false when the user gives up or the version cannot be read.
bool p_CheckExclusiveUse(qd::fb::Database& pDb);

// Records older than 1 January of last year in the main database (the main
// window's dbQxr and its default transaction trQxr).
bool p_CheckArchiveRecords(qd::fb::Database& pDb);
// The same on the given database and transaction with the given cut-off
// date; false (without a message) when the transaction is not active.
bool p_CheckArchiveRecords(qd::fb::Database& pDb, qd::fb::Transaction& pTr, const QDate& pCutOff);

// Identification codes used by several rows of ZARIZENI, ZARSKLADKA and
// ZARSKLAD: the row with the smallest (ID_SUB, PORADCIS) keeps the code, the
// others lose it. False, with nothing done, when the database's default
// transaction is not active.
bool p_ClearDuplicateIdentCodes(qd::fb::Database& pDb);
// Whether p_ClearDuplicateIdentCodes has anything to clear (it changes
// nothing itself).
bool p_HasDuplicateIdentCodes(qd::fb::Database& pDb);
