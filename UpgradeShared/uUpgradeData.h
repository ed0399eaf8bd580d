#pragma once
// The data work around the upgrade of one product database: the repairs
// before its version is raised (p_RepairBeforeUpgrade) and the updates and
// conversions after it (p_UpdateAfterUpgrade), each tied to the version the
// database had, plus the stored-files table SOUBORY. What they need of the
// run (folders, the run's failure texts, how to open a database with the
// program's own message) comes in a TUpgradeDataContext; the upgrade program
// fills it from its run state.
//
// SOUBORY keeps the backup-tool archives for the Windows products that read
// it; nothing in this system ever starts a program taken from it.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace qd::fb {
class Database;
}

struct TUpgradeDataContext {
    // The package's data folder (code-list files, backup-tool archives).
    QString DataDir;
    // Folder of the upgrade logs.
    QString LogDir;
    // The main database's version label for the upgrade log name.
    QString MainDbVersion;
    // The run's failure texts; the SLOZKA stop sets the first one.
    QStringList* FailureMessages = nullptr;
    // Opens a closed database and starts its default transaction, showing
    // its own message on failure. Empty: opened here with a plain message.
    std::function<bool(qd::fb::Database&)> OpenDbChecked;
    // Upgrade log file name for a database name and version label; empty
    // gives "<database file>_<version>.log".
    std::function<QString(const QString&, const QString&)> UpgradeLogName;
    // The current year (tests fix it); 0 reads the clock.
    int CurrentYear = 0;
};

// Pre-upgrade repairs; false when the database cannot be opened or holds
// duplicates the scripts cannot cope with (NAHRDIL; SLOZKA below 1.4.0).
bool p_RepairBeforeUpgrade(qd::fb::Database& pDb, int pVersion, const TUpgradeDataContext& pContext);

// Post-upgrade updates for a database that had version pOldVersion; false
// only when the database cannot be opened. Errors of unguarded steps pass.
bool p_UpdateAfterUpgrade(qd::fb::Database& pDb, int pOldVersion, const TUpgradeDataContext& pContext);

// Which post-upgrade steps run for an old version, main or archive, in the
// order they run (names of the routines, "P_ZME_SETPOCET_ALL", "PRELIST",
// "GENERATORS").
QStringList p_UpdateAfterUpgradeSteps(int pOldVersion, bool pArchive);
// Which repair blocks run for a version ("140", "141", "141-ELEKTROZAR",
// "159", "166", "171", "177").
QStringList p_RepairBlocks(int pVersion);

// Creates SOUBORY and stores the backup-tool archives found in pDataDir.
bool p_CreateStoredFiles(qd::fb::Database& pDb, const QString& pDataDir);

// Conversions of p_UpdateAfterUpgrade.
bool p_SplitVaznoEdit(qd::fb::Database& pDb);
bool p_ConvertIdList(qd::fb::Database& pDb);
bool p_ConvertOdpsklProperty(qd::fb::Database& pDb);
bool p_RecreateZahlZap(qd::fb::Database& pDb);
bool p_MoveInvoiceTexts(qd::fb::Database& pDb);
bool p_SetHlasCovYear(qd::fb::Database& pDb, int pCurrentYear = 0);

struct TUnNumbers {
    QString n[4];
};
// Up to four UN numbers of an UNCISLO text; a fifth and later are dropped.
TUnNumbers p_ParseUnNumbers(const QString& pText);
// The four characters when they read as a non-zero integer, else empty.
QString p_UnNumberOrEmpty(const QString& pText);
// The 16-character property text of an ODPSKL row.
QString p_ConvertedProperty(const QString& pValue);

// Texts of the duplicate-folder stop; the support contact is named here.
inline constexpr const char* kSupportContactFullName = "Ing. Radek Vlček";
inline constexpr const char* kSupportContactSurname = "Vlček";
inline constexpr const char* kMakerCompany = "QUELTAR s.r.o.";
inline constexpr const char* kMakerSupportPhone = "+420 553 612 480";
