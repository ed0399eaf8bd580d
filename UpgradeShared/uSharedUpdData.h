#pragma once
// Reloading the state code lists of a product database from the files an
// upgrade package delivers in its data folder: postal codes, municipalities
// (with the renumbering of NUTS regions), CZ-NACE activities, the address
// register, the ADR32A statement file and the waste catalogue. Each routine
// works on the product layout (1) and on the two layouts of the other
// families with prefixed columns (2 and 3), told apart by the file name.
//
// Every row of a file goes to the database as values bound to one prepared
// statement; nothing read from a file becomes SQL text, except the ADR32A
// file, whose lines are statements and are accepted only as single INSERT,
// UPDATE or DELETE statements on ADR32A (uAdr32aLine.h). Files are WIN1250;
// CR, LF and CR LF each end a line and blank lines are skipped. They are
// found in the data folder ignoring the case of their name.
//
// A load runs whole in the default transaction of the database: the clearing
// of the old list (and of the codes pointing at it), every row and the
// generator, then one commitLoad. Any failure, a byte of the file that
// cannot be read or decoded included, rolls all of it back, so the list is
// either the whole new one or the whole old one. A routine returns true only
// when that commit happened; otherwise it warned and returns false, or it
// raised. A row the database refuses fails alone (every statement is undone
// on its own when it fails), so the routines that tolerate such rows (the
// CZ-NACE question answered Yes, the address register's error file) go on
// and note them with noteRefusedRows, as long as one row is stored: a load
// left with no row is refused whole (below). An error that is not a refused
// row (a lost connection, a failed write) stops the load.

#include "UpgradeShared/uAdr32aLine.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qd::fb {
class Database;
}

namespace qd::upgdata {
// A data file as the check of a plan read it: its full name, and the size
// and digest of the bytes it read whole (none when it could not be read).
// The loads of the turn read those bytes or refuse the file.
struct TCheckedFile {
    QString Path;
    qint64 Size = -1;
    QByteArray Digest;
};

// The digest that holds a file to the bytes a check read (TCheckedFile, the
// plan's scripts). BLAKE2b-256 is as hard to match with other bytes as
// SHA-256, and Qt's own code computes it about five times faster: every
// script and code-list file is digested by the plan and again by each read
// of the turn, and with SHA-256 that was a few percent of a whole upgrade.
inline constexpr QCryptographicHash::Algorithm kCheckedDigest = QCryptographicHash::Blake2b_256;
} // namespace qd::upgdata

// The fields of one parsed line of a delivered CSV file.
using TDbUpd_CsvFields = std::vector<QString>;

// Splits pText at every pDelimiter into pList (cleared first). Empty parts
// are kept only with pKeepEmpty; a trailing empty part is never added.
void p_SplitText(const QString& pText, const QString& pDelimiter, QStringList& pList, bool pKeepEmpty);

// "A,B,C" and ":A,:B,:C" for the columns A, B, C.
void p_BuildFieldLists(const QStringList& pColumns, QString& pFieldList, QString& pParamList);

// One line of the quoted ("a";"b") or plain (a;b) form into the fields of
// pFields (its size stays). Fields the line does not have are empty; parts
// beyond the size of pFields are dropped. An empty line leaves pFields as
// it is.
void p_ParseCsvLine(const QString& pLine, TDbUpd_CsvFields& pFields);

// The first pCount fields of a ';'-separated line, each trimmed; missing
// fields are empty.
void p_SplitFields(const QString& pLine, TDbUpd_CsvFields& pFields, int pCount);

// Municipality codes that were merged into others; the address register
// still names them.
QString p_MapZujCode(const QString& pCode);

// The key a line of each list begins with. A line whose key has another
// form (a header line, a note) is no row of the list: it is refused as the
// list refuses a row the database turns down, and a file without one line
// of the form is refused whole, so that an empty or cut delivery never
// replaces a list. No list of these files has a header line that would be
// skipped.
enum class TListKey {
    Psc, // postal code: five digits
    Zuj, // municipality code (ZUJ list, address register): six digits
    CzNace, // CZ-NACE of "cznace.csv": numbers with dots between ("38.11", "38110")
    CzNace2012, // CZ-NACE of "cznace2012.08.csv": the same or a section letter A to U
    Katalog, // waste catalogue: two, four or six digits (group, subgroup, waste)
};
// Empty when pKey (trimmed) has the form, else the Czech reason.
QString p_KeyFormRefusal(TListKey pList, const QString& pKey);

// The data folder the updaters read: pDataDir (with a trailing "/") when it
// names an existing folder, else the folder the program was started from
// (qd::platform::programDir, the folder of the scripts and exe/).
QString p_UpdDataDir(const QString& pDataDir);

// Every updater refuses, as it refuses a missing file, a path that names a
// folder, a file that holds no row of the list (empty, blank lines only, or
// no line whose key has the list's form) and a file of which no row would be
// stored (every line refused by the database or by the list's rules, even
// where the routine tolerates refused rows): the old list stays whole and
// the routine warns (false) or raises, naming the file. Whatever the lines
// did, a load that leaves its table with no row is refused the same way:
// the rows are counted in the load's transaction, before its commit.
//
// Postal codes: "psc2010.10.csv" (pVariant false) or "psc.csv" (true). A
// missing file warns (false); an unreadable file and a refused row raise.
bool p_UpdatePsc(qd::fb::Database& pDb, bool pVariant, const QString& pDataDir);
// Municipalities: 0 the NUTS renumbering, 1 "zuj2012.11.csv", 2
// "zuj2013.07.csv". Missing or unreadable files, unsupported layouts and
// refused rows raise.
bool p_UpdateZuj(qd::fb::Database& pDb, std::uint8_t pVariant, const QString& pDataDir);
// CZ-NACE: 0 "cznace.csv" (codes reduced to digits), 1 "cznace2012.08.csv".
// A row the database refuses asks: Yes leaves the row out (noted), No rolls
// the whole load back, the clearing of the codes included (false), and so
// does a load whose every row was left out (warning, false).
bool p_UpdateCzNace(qd::fb::Database& pDb, std::uint8_t pVariant, const QString& pDataDir);
// Address register: 1 "uiradr2010.10.csv", 2 "uiradr2012.12.csv", else
// "uiradr.csv". Rows the database refuses and lines without a municipality
// code go to "chyby_uiradr.txt" in the upgrade log folder and are noted;
// when every line is refused the load rolls back (warning naming both
// files, false). Any other failure warns (false).
bool p_UpdateUirAdr(qd::fb::Database& pDb, std::uint8_t pVariant, const QString& pDataDir);
// ADR32A from "adr32a_150.sql" (variant 0) or "adr32a_0.sql". A file that
// cannot be read, holds a line the rules refuse or no INSERT or UPDATE
// statement (its rows) runs nothing (warning, false); a statement the
// database refuses rolls the file back and raises, and so does a file whose
// statements leave ADR32A with no row (a DELETE after the INSERTs, UPDATEs
// that match nothing).
bool p_UpdateFromSqlFile(qd::fb::Database& pDb, std::uint8_t pVariant, const QString& pDataDir);
// The ADR32A file of the variant: 150 for variant 0, else 0.
int p_SqlFileVersion(std::uint8_t pVariant);
// Full name of the ADR32A file in the data folder; false (after a warning)
// when it does not exist.
bool p_PrepareSqlFile(std::uint8_t pVariant, const QString& pDataDir, QString& pFileName);
// Waste catalogue "ktl2012.11.csv" (variant 0 only). Every failure warns
// (false).
bool p_UpdateKatalog(qd::fb::Database& pDb, std::uint8_t pVariant, const QString& pDataDir);

// A code-list file of the data folder checked as its load reads it, before
// the upgrade changes anything: there (found ignoring the case of its name),
// readable and decoded whole as WIN1250 text (not UTF-8), and holding a row
// of its list in the list's key form; the ADR32A statement file: every line
// accepted by its rules against pAdr32aColumns (the columns of ADR32A,
// empty while the table is not there yet: then only read whole) and an
// INSERT or UPDATE among them. Empty when it passes, else the Czech reason
// naming the file (and the line). pChecked gets the file's full name either
// way, and the size and digest of its bytes when it was read whole.
QString p_CheckCodeListFile(const QString& pFileName, const QString& pDataDir,
    const QStringList& pAdr32aColumns, qd::upgdata::TCheckedFile& pChecked);

// Folder of the upgrade logs and of the address register's error file:
// "zhevor_upg/" under the private temporary folder.
QString p_UpdLogDir();
inline constexpr const char* kUirAdrErrorFile = "chyby_uiradr.txt";

namespace qd::upgdata {

// Reads a delivered WIN1250 text file line by line; CR, LF and CR LF each
// end a line. Throws EInOutError, naming the file and the line, when the
// file cannot be opened or read or a line holds a byte WIN1250 does not
// define. Read to its end, a file that is UTF-8 text (qd::text::scanUtf8)
// throws too, naming its first line with a character outside ASCII, and so
// does a file of a TCheckedDataFiles scope whose bytes are not those the
// plan checked.
class TDataFileReader {
public:
    explicit TDataFileReader(const QString& pFileName);
    ~TDataFileReader();
    TDataFileReader(const TDataFileReader&) = delete;
    TDataFileReader& operator=(const TDataFileReader&) = delete;
    // The next line (blank ones too); false at the end of the file.
    bool readLine(QString& pLine);
    // Number of the line readLine gave last (from 1).
    qint64 lineNumber() const;
    QString fileName() const;
    // Lines of the whole file (read once more from the start).
    qint64 countLines();
    void rewind();
    // Size and digest of the bytes read from the start; complete once
    // readLine gave false.
    qint64 bytesRead() const;
    QByteArray digest() const;

private:
    struct Impl;
    Impl* d_;
};

// The kinds of the frame's check (1 product layout, 2 and 3 prefixed).
std::uint8_t dbLayout(qd::fb::Database& pDb);

// Keeps the window alive during a load; commits nothing.
void processMessages();

// Connects the database when it is not yet and starts its default
// transaction; on failure warns with pPrefix and the error's text.
bool openWithWarning(qd::fb::Database& pDb, const QString& pPrefix);

// The one commit of a code-list load. A load runs whole in the default
// transaction of pDb and ends here: the work queued by a TCommitWith scope
// for this database (the bookkeeping of an owed post-upgrade step) runs
// first in the same transaction, so the list and its bookkeeping commit
// together or not at all.
void commitLoad(qd::fb::Database& pDb);

// Queues pWork for every commitLoad on pDb while the scope lives.
class TCommitWith {
public:
    TCommitWith(qd::fb::Database& pDb, std::function<void(qd::fb::Database&)> pWork);
    ~TCommitWith();
    TCommitWith(const TCommitWith&) = delete;
    TCommitWith& operator=(const TCommitWith&) = delete;

private:
    qd::fb::Database* fvDb;
};

// Rows a load refused and tolerated (the address register's error file, a
// CZ-NACE row skipped with Yes): the load still committed, but the run must
// fail once, naming the list and where the rows went. The load notes one
// text per list; the step that ran it takes them.
void noteRefusedRows(const QString& pText);
QStringList takeRefusedRows();

// While a scope lives, the loads read only the data files it names (the
// ones the plan of the turn under way checked); any other file of the data
// folder raises, naming it, and so does a named file whose bytes are no
// longer those the plan checked (its size when opened, its digest when read
// to the end, before the load commits). Scopes nest; the previous list
// comes back.
class TCheckedDataFiles {
public:
    explicit TCheckedDataFiles(const std::vector<TCheckedFile>& pFiles);
    ~TCheckedDataFiles();
    TCheckedDataFiles(const TCheckedDataFiles&) = delete;
    TCheckedDataFiles& operator=(const TCheckedDataFiles&) = delete;

private:
    std::optional<std::vector<TCheckedFile>> fvPrevious;
};

} // namespace qd::upgdata
