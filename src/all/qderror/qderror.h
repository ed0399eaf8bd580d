#pragma once
// Czech texts for caught exceptions. Firebird errors are translated by their
// GDS code, with table, constraint and index names taken from the server's
// message and replaced by the captions of the product database's schema;
// desktop-engine, input/output and dataset errors get texts of their own.
// Also the standard message of the error boxes and the log-line writer. No
// routine here raises.

#include "all/QDfunc/qdexception.h"
#include "platform/firebird/fberror.h"

#include <QString>

#include <exception>
#include <vector>

// The data-access layer's Firebird error.
using EFIBError = qd::fb::FbError;

// pPrefix (or "Vybraná akce byla přerušena!" when empty), a blank line and the
// Czech text of the exception; the prefix alone when that text is empty.
QString p_ErrorMessage(const QString& pPrefix, const std::exception& pException);
QString p_ExceptionText(const std::exception& pException);

namespace qd {
// The exception's own message, untranslated: the Firebird layer's composed
// message, a library exception's text, or what() read as UTF-8.
QString exceptionText(const std::exception& e);
} // namespace qd

QString p_FibErrorText(const EFIBError& pError);
QString p_BdeErrorText(const EDBEngineError& pError);
QString p_DbErrorText(const EDatabaseError& pException);

// The Czech caption of a table, the explanation of a constraint or of an
// index; the name itself when no row holds it (ASCII case ignored).
QString p_TableCaption(const QString& pName);
QString p_ConstraintText(const QString& pName);
QString p_IndexText(const QString& pName);

// The pCount-th part of pText between apostrophes; empty when there is none
// or pCount is below 1.
QString p_QuotedPart(const QString& pText, int pCount);

// Appends pLine and CR LF to the UTF-8 text file, creating the file when
// missing. Nothing is raised or shown; false when the line did not reach the
// file whole (missing folder, a folder in the file's place, no rights, full
// disk), with the system's error number in pErrno when it is given. A caller
// for whom a lost line matters checks the result.
bool p_AppendLineToFile(const QString& pFileName, const QString& pLine, int* pErrno = nullptr);
// Writes all of pBytes to the open file pFd: 0, or the error number of the
// write that failed (a write that takes nothing counts as a full disk).
int p_WriteAllToFd(int pFd, const QByteArray& pBytes);

namespace qd {

// While an object of this class lives, p_AppendLineToFile keeps the named file
// open instead of opening and closing it for every line (a script log gets
// thousands of lines). Each line is still flushed at once, so a reader or a
// crash sees every line written so far. Objects nest per file; only the
// thread that created it uses the open handle.
class AppendLineSession {
public:
    explicit AppendLineSession(const QString& fileName);
    ~AppendLineSession();
    AppendLineSession(const AppendLineSession&) = delete;
    AppendLineSession& operator=(const AppendLineSession&) = delete;

private:
    QString key_;
};

struct LookupRow {
    const char* key;
    const char* text; // UTF-8
};

// The lookup tables, in their order (first match wins).
const std::vector<LookupRow>& tableCaptionRows();
const std::vector<LookupRow>& constraintRows();
const std::vector<LookupRow>& indexRows();

// The steps that take names out of a Firebird message, for the error texts.
QString errorColumnOf(const QString& message);
QString errorValueOf(const QString& message);
QString errorConstraintOf(const QString& message); // the raw name, untranslated
QString errorTableOf(const QString& message); // the raw name, untranslated
QString errorIndexOf(const QString& message); // the raw name, untranslated
QString errorHostOf(const QString& message);

// The text for a Firebird error code and message (p_FibErrorText without the
// exception object).
QString fibErrorText(int gdsCode, const QString& message);
// The text for a dataset error's message (p_DbErrorText without the
// exception object); the message itself when no rule knows it.
QString dbErrorText(const QString& message);

} // namespace qd
