#pragma once
// The parameter store QXR$PARAMS of the product database: the writers of
// text, memo and date-time values, the database version readers, the
// import-database test, session registration and the yearly archive list.
// Every routine takes the caller's database component and leaves it the
// caller's; values always travel as statement parameters.

#include <QDateTime>
#include <QString>

#include <vector>

namespace qd::fb {
class Database;
}

// What the version readers answer when no version can be read; never stored.
inline constexpr const char* kUnknownDbVersion = "???";
// Values of a text parameter are cut to this many characters (on request).
inline constexpr int kParamTextMaxLen = 200;

// Store one value under the upper-cased key (UZIV, KOD_PROG, SEKCE, NAZEV):
// an existing row is updated, otherwise one is inserted; an empty program
// code means 'QXR'. Nothing happens while pDb is closed; statement errors
// reach the caller. The caller's transaction is committed retaining.
void p_WriteParamS(qd::fb::Database* pDb, const QString& pUziv, const QString& pKodProg, const QString& pSekce,
                   const QString& pNazev, const QString& pValue);
void p_WriteParamM(qd::fb::Database* pDb, const QString& pUziv, const QString& pKodProg, const QString& pSekce,
                   const QString& pNazev, const QString& pValue);
void p_WriteParamD(qd::fb::Database* pDb, const QString& pUziv, const QString& pKodProg, const QString& pSekce,
                   const QString& pNazev, const QDateTime& pValue);

// The database version, "???" when it cannot be read. A closed database is
// opened for the call and closed again.
QString p_GetDbVersion(qd::fb::Database* pDb);
// The version of another database file through a private connection.
QString p_GetDbVersionOf(const QString& pPath, const QString& pServer, const QString& pPort, const QString& pUser,
                         const QString& pPassword);

// True for the import database (it has a column ID_SUBQXR).
bool p_IsImportDb(qd::fb::Database* pDb);

// Whether the database records sign-ins (P_GET_LOGSTAV answers 1).
bool p_GetLogStav(qd::fb::Database* pDb);
// Registers the program's session; becomes durable with the caller's next
// commit. Errors are swallowed.
void p_SetSession(qd::fb::Database* pDb, const QString& pLogin, const QString& pKodProg, const QString& pPcNazev,
                  const QString& pWinUziv);

// A listed or existing archive database that did not open in the scan.
struct TArchiveScanFailure {
    int Year = 0;
    QString DbName; // the name the scan opened it by
    QString Reason; // the error's text
    // Listed, but its file is not there (moved away, an unmounted share):
    // the run that reports it as a failure lets its row go
    // (p_DeleteArchiveRow).
    bool Gone = false;
};

// What the archive scan may do to the ARCHIVACE rows.
enum class TArchiveScan {
    asKeepList, // the upgrade run's scan: an archive that opens without a row gets one
    asReadOnly, // the launcher's scan: the rows are only read
};

// Probes the archive databases of the years 2000 to last year beside pDb's
// database, through the real connection (pDb's server and port as written,
// the client's own configuration for the rest, pDb's parameter lines), and
// keeps their ARCHIVACE rows: pYears[Y - 2000] is Y when the archive opens,
// else -Y. pYears is sized to (current year - 2000). No row is ever deleted
// here: a listed archive that is missing is listed in pUnreached as Gone. One
// that exists but does not open (a local file that is there; a server's answer other than a failed open
// of the file) is listed in pUnreached. Against a server that stops answering or refuses the login, the
// years from there on are not probed, and the listed ones count as unreached. asKeepList writes the row of
// an archive that opens and has none; asReadOnly writes nothing.
void p_CheckArchives(qd::fb::Database* pDb, const QString& pKodProg, const QString& pDefaultPassword,
    std::vector<int>& pYears, std::vector<TArchiveScanFailure>* pUnreached = nullptr,
    TArchiveScan pMode = TArchiveScan::asKeepList);
// Deletes the ARCHIVACE row of pYear and commits it (retaining): only for
// an archive that is gone, once the run has reported it as a failure.
void p_DeleteArchiveRow(qd::fb::Database* pDb, const QString& pKodProg, int pYear);
// Opens pDb on another file with these credentials and closes it again.
bool p_TryConnectDb(qd::fb::Database* pDb, const QString& pServer, const QString& pFile, const QString& pUser,
                    const QString& pPassword, const QString& pRole);
bool p_ArchiveRowExists(qd::fb::Database* pDb, int pYear, const QString& pKodProg);
// Whether the archive database of pYear opens with pDb's connection lines.
bool p_ArchiveDbExists(qd::fb::Database* pDb, int pYear);
