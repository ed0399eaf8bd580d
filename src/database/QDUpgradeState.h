#pragma once
// A database's upgrade state: what its version row and its rows of section
// UPGRADE of QXR$PARAMS say together. This is the one place that reads
// them; Ravnel's run, Ravnel's window and Keslin all ask it, and nothing
// else takes a version text apart.
//
// The rows (UZIV 'QXR$PARAMS', KOD_PROG 'QXR', SEKCE 'UPGRADE'):
//   START          the version the owed work's chain started from (VALUE_S);
//   POST:<step>    one post-upgrade step (the names of p_UpgradeStepTable);
//   IMPORTDB       the main database's import-database rebuild;
//   STRUCTURE      the rebuild or structure check after the chain (VALUE_S:
//                  the version the chain started from, which decides which);
//   BACKUP         the backup taken before the chain started (VALUE_S: its
//                  file), the way back from a step interrupted inside its
//                  scripts;
//   SUBJEKT_BU     a repair switched trigger SUBJEKT_BU off (no owed work:
//                  the repairs switch it on again).
// Names are compared trimmed and upper-cased, so "post:generators " is the
// step GENERATORS. The version "<v>_post" says that the chain reached v and
// its post-upgrade work is owed; any other "_" marks a step interrupted
// inside its scripts.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <vector>

namespace qd::fb {
class Database;
}

inline constexpr const char* kOwedSection = "UPGRADE";
inline constexpr const char* kOwedStartRow = "START";
inline constexpr const char* kOwedImportDbRow = "IMPORTDB";
inline constexpr const char* kOwedStructureRow = "STRUCTURE";
inline constexpr const char* kOwedTriggerRow = "SUBJEKT_BU";
inline constexpr const char* kOwedBackupRow = "BACKUP";
inline constexpr const char* kOwedStepPrefix = "POST:";
inline constexpr const char* kPostVersionSuffix = "_post";

// One post-upgrade step: it is owed by a database whose chain started below
// Below; MainOnly steps never run in an archive.
struct TUpgradeStepInfo {
    int Below;
    bool MainOnly;
    const char* Name;
    const char* Title; // for messages
};
// Every post-upgrade step, in the order they run.
const std::vector<TUpgradeStepInfo>& p_UpgradeStepTable();

// The normalised name of a row: trimmed and upper-cased.
QString p_OwedRowKey(const QString& pName);
// The key of a step's row ("POST:GENERATORS").
QString p_OwedStepKey(const QString& pStep);

enum class TDbVersionKind {
    dvPlain, // dotted digits: "1.7.9"
    dvPost, // "<dotted digits>_post": the chain is through, work is owed
    dvInterrupted, // any other text with "_": a step stopped inside its scripts
    dvUnreadable, // no row, an empty text, "???", anything else
};

struct TDbUpgradeState {
    QString Version; // the version row as it stands (empty when there is none)
    TDbVersionKind Kind = TDbVersionKind::dvUnreadable;
    QString PlainVersion; // dvPlain and dvPost: the dotted version; empty otherwise
    int VersionNumber = -1; // the digits of PlainVersion ("1.7.9" gives 179); -1 without one
    // The version the database has at least: VersionNumber, and for a step
    // interrupted inside its scripts the version it started from
    // ("1.5.2_1.6.0" and "1.5.2_data" give 152); -1 without one.
    int AtLeastNumber = -1;
    bool Archive = false; // the kind of database the steps were chosen for
    QString Start; // the START row
    QStringList Steps; // owed steps this kind of database runs, in the order they run
    QStringList
        ForeignRows; // rows as stored that this kind never runs (an archive: main-only steps, IMPORTDB)
    QStringList UnknownRows; // POST: rows as stored that no step of this program has
    bool ImportDb = false;
    bool Structure = false;
    QString StructureFrom; // the STRUCTURE row's version
    QString Backup; // the BACKUP row's file

    bool owes() const { return !Steps.isEmpty() || !UnknownRows.isEmpty() || ImportDb || Structure; }
    bool readable() const { return Kind == TDbVersionKind::dvPlain || Kind == TDbVersionKind::dvPost; }
    // Empty when the rows add up; otherwise why not, naming the database: a
    // POST: row this program does not know, or "<v>_post" with nothing owed
    // (rows this kind of database never runs are not "nothing": once they
    // are gone, the database is at its plain version).
    QString fault(const QString& pDbName) const;
    // The version as the programs show it: "<v> (nedokončená aktualizace)"
    // for "<v>_post" and for a plain version that owes work; every other
    // text as it stands.
    QString shownVersion() const;
};

// The state from the version row's text and the rows of section UPGRADE
// (name and VALUE_S as stored), for a main database or an archive.
TDbUpgradeState p_UpgradeStateOf(
    const QString& pVersion, const QList<QPair<QString, QString>>& pRows, bool pArchive);

// What a version text says, without any rows.
TDbUpgradeState p_VersionStateOf(const QString& pVersion);

// Reads the state of a database; an archive (a year in its file name) gets
// the archive's steps. A closed database is opened for the call and closed
// again. A database without the table QXR$PARAMS has no version and owes
// nothing. Every other error (no connection, a failed read) reaches the
// caller: "nothing owed" would be a guess.
TDbUpgradeState p_ReadUpgradeState(qd::fb::Database* pDb);
// The same, with the kind of database given: a copy under a name of its own
// (a restored backup of an archive) is read as what it is a copy of.
TDbUpgradeState p_ReadUpgradeState(qd::fb::Database* pDb, bool pArchive);

// The version as the programs show it when only the version text could be
// read, not the rows: "<v> (stav aktualizace nezjištěn)"; a "<v>_post" says
// by itself that the upgrade is unfinished.
QString p_ShownVersionUnread(const QString& pVersion);
