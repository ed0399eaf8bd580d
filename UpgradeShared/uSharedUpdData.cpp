#include "UpgradeShared/uSharedUpdData.h"

#include "all/QDfunc/QDFuncClass.h"
#include "all/QDfunc/QDfunc.h"
#include "all/QDfunc/qdexception.h"
#include "all/qderror/qderror.h"
#include "database/QDMaint.h"
#include "platform/files/files.h"
#include "platform/firebird/fbquery.h"
#include "platform/msgbox/msgbox.h"
#include "platform/text/qdtext.h"
#include "support/QDWait.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QString kNl = QStringLiteral("\r\n");

QString nebylNalezen(const QString& file)
{
    return QStringLiteral("Nebyl nalezen soubor %1!").arg(QDir::toNativeSeparators(file));
}

// Empty when the data file is there, else why it cannot be read: missing,
// or a folder in its place.
QString dataFileMissing(const QString& file)
{
    const QFileInfo info(file);
    if (info.isDir())
        return QStringLiteral("Místo souboru %1 je složka!").arg(QDir::toNativeSeparators(file));
    if (!info.isFile())
        return nebylNalezen(file);
    return QString();
}

// A file that holds no row of its list; pNoRow ends the sentence with what
// no line of it is.
QString noListRow(const QString& file, const QString& pNoRow)
{
    return QStringLiteral("Soubor %1 neobsahuje žádný řádek číselníku!\r\nJe prázdný, má jen prázdné řádky "
                          "nebo %2.")
        .arg(QDir::toNativeSeparators(file), pNoRow);
}

// The key form as the messages name it: "(no line) begins with ...".
QString keyFormText(TListKey list)
{
    switch (list) {
    case TListKey::Psc:
        return QStringLiteral("kódem PSČ (pět číslic)");
    case TListKey::Zuj:
        return QStringLiteral("kódem obce (šest číslic)");
    case TListKey::CzNace:
        return QStringLiteral("kódem CZ-NACE (čísla oddělená tečkami)");
    case TListKey::CzNace2012:
        return QStringLiteral("kódem CZ-NACE (čísla oddělená tečkami nebo písmeno sekce A až U)");
    case TListKey::Katalog:
        return QStringLiteral("kódem odpadu (dvě, čtyři nebo šest číslic)");
    }
    return QString();
}

QString noListRow(const QString& file, TListKey list)
{
    return noListRow(file, QStringLiteral("žádný jeho řádek nezačíná %1").arg(keyFormText(list)));
}

// A file whose every line was refused (pRefused of them), by the database
// or by the list's rules: the load would store no row and is refused as a
// file without a row of its list. pWhere ends the sentence with where the
// lines are listed (or is empty).
QString noStoredRow(const QString& file, qint64 pRefused, const QString& pWhere)
{
    return QStringLiteral("Ze souboru %1 nelze uložit žádný řádek číselníku!\r\nDatabáze nebo pravidla "
                          "číselníku odmítly všechny jeho řádky (%2)%3.")
        .arg(QDir::toNativeSeparators(file), QString::number(pRefused), pWhere);
}

// Frame steps 1 to 3: the transaction must be there and active, the layout
// known. Our database component always has its default transaction, so only
// the active test can fail among the first two.
bool frameChecks(qd::fb::Database& pDb, std::uint8_t& pKind, const QString& pUnknownText)
{
    if (!pDb.DefaultTransaction().Active()) {
        p_WarningBox(QStringLiteral("Databáze nemá aktivní transakci!"));
        return false;
    }
    pKind = qd::upgdata::dbLayout(pDb);
    if (pKind == 0) {
        p_WarningBox(pUnknownText);
        return false;
    }
    return true;
}

bool frameChecks(qd::fb::Database& pDb, std::uint8_t& pKind)
{
    return frameChecks(pDb, pKind, QStringLiteral("Neznámý typ databáze!"));
}

// Frame step 5.
bool connectDb(qd::fb::Database& pDb)
{
    return qd::upgdata::openWithWarning(pDb, QStringLiteral("Chyba připojení k databázi!"));
}

// The files of the data folder a turn's plan checked (full names), while a
// qd::upgdata::TCheckedDataFiles scope lives; none outside a scope.
std::optional<std::vector<qd::upgdata::TCheckedFile>>& checkedDataFiles()
{
    static std::optional<std::vector<qd::upgdata::TCheckedFile>> files;
    return files;
}

// The plan's check of pFile in the scope under way; null outside a scope or
// for a file the plan did not check.
const qd::upgdata::TCheckedFile* checkedDataFile(const QString& pFile)
{
    const auto& checked = checkedDataFiles();
    if (!checked)
        return nullptr;
    const QString path = QFileInfo(pFile).absoluteFilePath();
    for (const qd::upgdata::TCheckedFile& file : *checked)
        if (file.Path == path)
            return &file;
    return nullptr;
}

QString changedSinceCheck(const QString& pFile)
{
    return QStringLiteral("Soubor %1 se od kontroly před aktualizací změnil, aktualizace jej nenačte.")
        .arg(QDir::toNativeSeparators(pFile));
}

// The named file in the data folder, its name matched ignoring case. Inside
// an upgrade turn only a file its plan checked may be read: any other one
// raises, so that no load reads a file nobody checked before the changes.
QString dataFile(const QString& pFolder, const QString& pName)
{
    const QString file = qd::platform::resolveFileIgnoringCase(pFolder + pName);
    if (checkedDataFiles() && !checkedDataFile(file))
        throw qd::Exception(QStringLiteral("Soubor %1 nebyl před aktualizací zkontrolován, aktualizace jej "
                                           "nenačte.")
                                .arg(QDir::toNativeSeparators(file)));
    return file;
}

void execSql(qd::fb::Query& q, const QString& sql)
{
    q.Close();
    q.SQL = QStringList { sql };
    q.ExecQuery();
}

struct WaitHider {
    ~WaitHider() { p_HideWait(false); }
};

// A value of a file or a statement shown in a message: a line may be a
// megabyte long.
constexpr qsizetype kShownValue = 120;
QString shown(const QString& value)
{
    return value.size() > kShownValue ? value.left(kShownValue) + QStringLiteral("…") : value;
}

QString place(const QString& file, qint64 line)
{
    return QStringLiteral("Soubor %1, řádek %2").arg(QDir::toNativeSeparators(file)).arg(line);
}

// Whether the database refused this one statement for its values (a text
// that does not fit, a duplicate or missing key, a failed check). The engine
// undid the statement and the transaction goes on. Anything else (a lost connection, a shut
// down engine, a failed write) is no refused row: the load stops.
bool isRefusedRow(const std::exception& e)
{
    const auto* fb = dynamic_cast<const qd::fb::FbError*>(&e);
    if (!fb)
        return false;
    // The code that tells may follow a wrapper ("Dynamic SQL Error" for a
    // value converted on its way in), so the whole status vector counts.
    static constexpr intptr_t kGone[] = {
        335544324, // isc_bad_db_handle
        335544332, // isc_bad_trans_handle
        335544344, // isc_io_error
        335544528, // isc_shutdown
        335544648, // isc_conn_lost
        335544721, // isc_network_error
        335544726, // isc_net_read_err
        335544727, // isc_net_write_err
        335544741, // isc_lost_db_connection
        335544856, // isc_att_shutdown
    };
    if (fb->hasAnyCode(kGone))
        return false;
    static constexpr intptr_t kRowCodes[] = {
        335544321, // isc_arith_except (string truncation, numeric overflow)
        335544334, // isc_convert_error
        335544336, // isc_deadlock (update conflict with another transaction)
        335544347, // isc_not_valid (NOT NULL, domain check)
        335544349, // isc_no_dup (unique index)
        335544466, // isc_foreign_key
        335544517, // isc_except (an exception raised by a trigger)
        335544558, // isc_check_constraint
        335544565, // isc_transliteration_failed
        335544665, // isc_unique_key_violation
        335544848, // isc_except2
        335544849, // isc_malformed_string
        335544879, // isc_not_valid_for_var
        335544880, // isc_not_valid_for
    };
    return fb->hasAnyCode(kRowCodes);
}

// The one transaction of a load: rolled back, whole, unless commit() ran,
// and started again for what follows. The generator a load sets is part of
// it: the engine applies a SET GENERATOR at the commit. Only a full rollback
// drops it; after a rollback-retaining it would still be applied by the
// next commit of the same transaction.
class TLoad {
public:
    explicit TLoad(qd::fb::Database& pDb)
        : fvDb(pDb)
    {
    }
    ~TLoad()
    {
        if (!fvDone)
            rollback();
    }
    TLoad(const TLoad&) = delete;
    TLoad& operator=(const TLoad&) = delete;

    void commit()
    {
        qd::upgdata::commitLoad(fvDb);
        fvDone = true;
    }
    // The commit of a load that replaced the list in pTable from pFile: a
    // list the load left with no row, whatever its statements did, is
    // refused (raised, the load not committed). The rows are counted in the
    // load's own transaction, before its commit.
    void commitList(const QString& pTable, const QString& pFile)
    {
        if (p_SelectInt64(QStringLiteral("SELECT COUNT(*) FROM (SELECT FIRST 1 1 AS X FROM %1)").arg(pTable),
                &fvDb, nullptr, 0)
            == 0)
            throw qd::Exception(
                QStringLiteral("Po načtení souboru %1 by tabulka %2 neobsahovala žádný řádek!")
                    .arg(QDir::toNativeSeparators(pFile), pTable));
        commit();
    }
    void rollback()
    {
        fvDone = true;
        qd::fb::Transaction& tr = fvDb.DefaultTransaction();
        try {
            if (tr.Active())
                tr.Rollback();
            tr.StartTransaction();
        } catch (const qd::fb::FbError& e) {
            // Only a lost connection refuses the rollback, and then the
            // engine rolls the transaction back itself; the load's own error
            // is the one its caller reports.
            qWarning("Aktualizace číselníku: transakci nelze vrátit: %s", e.what());
        }
    }

private:
    qd::fb::Database& fvDb;
    bool fvDone = false;
};

struct TDataLine {
    qint64 no = 0;
    QString text;
};

// Every non-blank line of a data file, read and decoded whole before the
// load changes anything. Raises EInOutError naming the file and the line.
// pChecked (when given) gets the size and digest of the bytes read.
std::vector<TDataLine> readDataLines(const QString& pFileName, qd::upgdata::TCheckedFile* pChecked = nullptr)
{
    qd::upgdata::TDataFileReader reader(pFileName);
    std::vector<TDataLine> lines;
    QString line;
    while (reader.readLine(line))
        if (!line.trimmed().isEmpty())
            lines.push_back({ reader.lineNumber(), line });
    if (pChecked) {
        pChecked->Size = reader.bytesRead();
        pChecked->Digest = reader.digest();
    }
    return lines;
}

// readDataLines into pLines; false, after a warning that ends with pCannot,
// when the file cannot be read whole.
bool readDataLinesOrWarn(const QString& pFileName, const QString& pCannot, std::vector<TDataLine>& pLines)
{
    try {
        pLines = readDataLines(pFileName);
        return true;
    } catch (const std::exception& e) {
        p_WarningBox(p_ExceptionText(e) + kNl + pCannot);
        return false;
    }
}

// The key of a plain ';'-separated line (postal codes, address register,
// CZ-NACE): its first field, trimmed.
QString plainKey(const QString& line) { return line.section(QLatin1Char(';'), 0, 0).trimmed(); }

// The key of a line in the CSV form of p_ParseCsvLine (municipalities, waste
// catalogue).
QString csvKey(const QString& line)
{
    TDbUpd_CsvFields key(1);
    p_ParseCsvLine(line, key);
    return key[0].trimmed();
}

// A line that may become a row of the list: not blank, its key of the form.
bool isListRow(const QString& line, TListKey list, QString (*keyOf)(const QString&))
{
    return !line.trimmed().isEmpty() && p_KeyFormRefusal(list, keyOf(line)).isEmpty();
}

bool anyListRow(const std::vector<TDataLine>& lines, TListKey list, QString (*keyOf)(const QString&))
{
    return std::any_of(
        lines.begin(), lines.end(), [&](const TDataLine& l) { return isListRow(l.text, list, keyOf); });
}

} // namespace

// ---- parsing

void p_SplitText(const QString& pText, const QString& pDelimiter, QStringList& pList, bool pKeepEmpty)
{
    pList.clear();
    if (pDelimiter.isEmpty()) {
        if (!pText.isEmpty())
            pList.append(pText);
        return;
    }
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = pText.indexOf(pDelimiter, from);
        if (at < 0)
            break;
        const QString part = pText.mid(from, at - from);
        if (!part.isEmpty() || pKeepEmpty)
            pList.append(part);
        from = at + pDelimiter.size();
    }
    const QString rest = pText.mid(from);
    if (!rest.isEmpty())
        pList.append(rest);
}

void p_BuildFieldLists(const QStringList& pColumns, QString& pFieldList, QString& pParamList)
{
    pFieldList = pColumns.join(QLatin1Char(','));
    QStringList params;
    params.reserve(pColumns.size());
    for (const QString& c : pColumns)
        params.append(QLatin1Char(':') + c);
    pParamList = params.join(QLatin1Char(','));
}

void p_ParseCsvLine(const QString& pLine, TDbUpd_CsvFields& pFields)
{
    QString line = pLine.trimmed();
    if (line.isEmpty())
        return;
    QString delimiter = QStringLiteral(";");
    if (line.startsWith(QLatin1Char('"'))) {
        delimiter = QStringLiteral("\";\"");
        line.remove(0, 1);
        if (line.endsWith(QLatin1Char('"')))
            line.chop(1);
    }
    QStringList parts;
    p_SplitText(line, delimiter, parts, true);
    // A short line leaves its missing fields empty; carrying the previous
    // line's values over would store them under the wrong municipality.
    for (size_t i = 0; i < pFields.size(); ++i)
        pFields[i] = i < static_cast<size_t>(parts.size()) ? parts[static_cast<qsizetype>(i)] : QString();
}

void p_SplitFields(const QString& pLine, TDbUpd_CsvFields& pFields, int pCount)
{
    pFields.assign(static_cast<size_t>(std::max(pCount, 0)), QString());
    QStringView rest(pLine);
    for (int i = 0; i < pCount; ++i) {
        const qsizetype at = rest.indexOf(QLatin1Char(';'));
        if (at < 0) {
            pFields[static_cast<size_t>(i)] = rest.trimmed().toString();
            rest = QStringView();
        } else {
            pFields[static_cast<size_t>(i)] = rest.left(at).trimmed().toString();
            rest = rest.mid(at + 1);
        }
    }
}

QString p_MapZujCode(const QString& pCode)
{
    static const struct {
        const char* from;
        const char* to;
    } map[] = { { "582786", "550973" }, { "505927", "555321" }, { "554821", "545911" },
        { "555134", "574716" }, { "554791", "546003" } };
    for (const auto& m : map)
        if (pCode == QLatin1String(m.from))
            return QString::fromLatin1(m.to);
    return pCode;
}

QString p_KeyFormRefusal(TListKey pList, const QString& pKey)
{
    static const QRegularExpression psc(QStringLiteral("^[0-9]{5}$"));
    static const QRegularExpression zuj(QStringLiteral("^[0-9]{6}$"));
    static const QRegularExpression nace(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    static const QRegularExpression section(QStringLiteral("^[A-U]$"));
    static const QRegularExpression katalog(QStringLiteral("^([0-9]{2}){1,3}$"));
    const QString key = pKey.trimmed();
    bool ok = false;
    switch (pList) {
    case TListKey::Psc:
        ok = psc.match(key).hasMatch();
        break;
    case TListKey::Zuj:
        ok = zuj.match(key).hasMatch();
        break;
    case TListKey::CzNace:
        ok = nace.match(key).hasMatch();
        break;
    case TListKey::CzNace2012:
        ok = nace.match(key).hasMatch() || section.match(key).hasMatch();
        break;
    case TListKey::Katalog:
        ok = katalog.match(key).hasMatch();
        break;
    }
    if (ok)
        return QString();
    if (key.isEmpty())
        return QStringLiteral("Řádek nezačíná %1.").arg(keyFormText(pList));
    return QStringLiteral("Řádek nezačíná %1, ale textem „%2“.").arg(keyFormText(pList), shown(key));
}

QString p_UpdDataDir(const QString& pDataDir)
{
    QString dir = pDataDir;
    if (!dir.isEmpty() && QFileInfo(dir).isDir()) {
        if (!dir.endsWith(QLatin1Char('/')) && !dir.endsWith(QLatin1Char('\\')))
            dir += QLatin1Char('/');
        return dir;
    }
    // The folder the program was started from, as the scripts and exe/ are
    // found: started through a link, the resolved executable's folder is
    // another one.
    QString own = qd::platform::programDir();
    if (!own.endsWith(QLatin1Char('/')))
        own += QLatin1Char('/');
    return own;
}

QString p_UpdLogDir()
{
    QString tmp;
    p_GetTempDir(tmp);
    if (!tmp.isEmpty() && !tmp.endsWith(QLatin1Char('/')))
        tmp += QLatin1Char('/');
    return tmp + QStringLiteral("zhevor_upg/");
}

namespace qd::upgdata {

struct TDataFileReader::Impl {
    static constexpr qint64 kChunk = 1 << 16;
    QFile file;
    QByteArray buf; // read ahead
    qsizetype pos = 0;
    QByteArray line;
    qint64 lineNo = 0;
    // What the bytes read from the start are: their digest, and whether
    // they are UTF-8 text so far (qd::text::Utf8Scan: every line
    // well-formed UTF-8, one of them with a Czech letter or the file
    // beginning with the byte order mark; the first line with a character
    // outside ASCII is the one a refusal names).
    QCryptographicHash hash { kCheckedDigest };
    qint64 bytes = 0;
    bool utf8Valid = true;
    qint64 firstNonAsciiLine = 0;
    bool czechLetter = false;
    // The plan's check of the file, in a TCheckedDataFiles scope.
    std::optional<TCheckedFile> checked;

    void restart()
    {
        hash.reset();
        bytes = 0;
        utf8Valid = true;
        firstNonAsciiLine = 0;
        czechLetter = false;
    }

    bool utf8Text() const { return utf8Valid && czechLetter; }

    // The whole file was read: it must be WIN1250 text, and the bytes the
    // plan checked.
    void atEnd() const
    {
        if (utf8Text())
            throw EInOutError(utf8Message(file.fileName(), firstNonAsciiLine));
        if (checked && (bytes != checked->Size || hash.result() != checked->Digest))
            throw EInOutError(changedSinceCheck(file.fileName()));
    }

    static QString utf8Message(const QString& pFile, qint64 pLine)
    {
        return QStringLiteral(
            "Soubor %1 je uložen v kódování UTF-8, ne ve WIN1250 (první znak mimo ASCII je na "
            "řádku %2); uložte jej znovu v kódování WIN1250.")
            .arg(QDir::toNativeSeparators(pFile))
            .arg(pLine);
    }

    [[noreturn]] void fail(const QString& what) const
    {
        throw EInOutError(QStringLiteral("Soubor %1, řádek %2: %3")
                              .arg(QDir::toNativeSeparators(file.fileName()))
                              .arg(lineNo)
                              .arg(what));
    }

    // More bytes into buf from pos 0; false at the end of the file.
    bool refill()
    {
        buf.resize(kChunk);
        const qint64 got = file.read(buf.data(), kChunk);
        if (got < 0)
            fail(QStringLiteral("soubor nelze dočíst: %1").arg(file.errorString()));
        buf.resize(got);
        pos = 0;
        hash.addData(buf);
        bytes += got;
        return got > 0;
    }
};

TDataFileReader::TDataFileReader(const QString& pFileName)
    : d_(new Impl)
{
    d_->file.setFileName(pFileName);
    if (!d_->file.open(QIODevice::ReadOnly)) {
        const QString err = d_->file.errorString();
        delete d_;
        throw EInOutError(
            QStringLiteral("Soubor %1 nelze otevřít: %2").arg(QDir::toNativeSeparators(pFileName), err));
    }
    if (const TCheckedFile* checked = checkedDataFile(pFileName)) {
        d_->checked = *checked;
        // A file of another size is refused before the load reads a line.
        if (d_->file.size() != checked->Size) {
            delete d_;
            throw EInOutError(changedSinceCheck(pFileName));
        }
    }
}

TDataFileReader::~TDataFileReader() { delete d_; }

bool TDataFileReader::readLine(QString& pLine)
{
    Impl& d = *d_;
    d.line.clear();
    bool any = false;
    for (;;) {
        if (d.pos >= d.buf.size() && !d.refill())
            break;
        const char* begin = d.buf.constData() + d.pos;
        const char* end = d.buf.constData() + d.buf.size();
        const char* p = begin;
        while (p < end && *p != '\n' && *p != '\r')
            ++p;
        d.line.append(begin, p - begin);
        d.pos += p - begin;
        any = true;
        if (p == end)
            continue;
        ++d.pos;
        if (*p == '\r' && (d.pos < d.buf.size() || d.refill()) && d.buf[d.pos] == '\n')
            ++d.pos;
        break;
    }
    if (!any) {
        d.atEnd();
        return false;
    }
    ++d.lineNo;
    if (d.utf8Valid) {
        const qd::text::Utf8Scan scan = qd::text::scanUtf8(d.line);
        d.utf8Valid = scan.valid;
        if (scan.firstNonAscii >= 0 && d.firstNonAsciiLine == 0)
            d.firstNonAsciiLine = d.lineNo;
        d.czechLetter = d.czechLetter || scan.marksUtf8();
    }
    try {
        pLine = qd::text::fromWin1250(d.line);
    } catch (const qd::text::EncodingError& e) {
        // A byte WIN1250 lacks in a line of well-formed UTF-8 ("Á" is C3 81):
        // the file is UTF-8, and that is the reason to give.
        if (d.utf8Text())
            throw EInOutError(Impl::utf8Message(d.file.fileName(), d.firstNonAsciiLine));
        d.fail(QString::fromUtf8(e.what()));
    }
    return true;
}

qint64 TDataFileReader::lineNumber() const { return d_->lineNo; }

QString TDataFileReader::fileName() const { return d_->file.fileName(); }

qint64 TDataFileReader::countLines()
{
    const qint64 at = d_->file.pos();
    d_->file.seek(0);
    qint64 lines = 0;
    char last = '\n';
    QByteArray chunk(Impl::kChunk * 16, Qt::Uninitialized);
    for (;;) {
        const qint64 got = d_->file.read(chunk.data(), chunk.size());
        if (got < 0)
            d_->fail(QStringLiteral("soubor nelze přečíst: %1").arg(d_->file.errorString()));
        if (got == 0)
            break;
        for (qint64 i = 0; i < got; ++i) {
            const char c = chunk[i];
            // A CR LF pair ends one line: its LF is counted only after a CR
            // that was not itself the last byte of the previous chunk.
            if (c == '\r' || (c == '\n' && last != '\r'))
                ++lines;
            last = c;
        }
    }
    if (last != '\n' && last != '\r')
        ++lines;
    d_->file.seek(at);
    return lines;
}

void TDataFileReader::rewind()
{
    d_->file.seek(0);
    d_->buf.clear();
    d_->pos = 0;
    d_->lineNo = 0;
    d_->restart();
}

qint64 TDataFileReader::bytesRead() const { return d_->bytes; }

QByteArray TDataFileReader::digest() const { return d_->hash.result(); }

std::uint8_t dbLayout(qd::fb::Database& pDb) { return p_GetDbKind(&pDb, false); }

void processMessages()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

bool openWithWarning(qd::fb::Database& pDb, const QString& pPrefix)
{
    try {
        if (!pDb.Connected())
            pDb.Open();
        pDb.DefaultTransaction().StartIfNeeded();
        return true;
    } catch (const std::exception& e) {
        p_WarningBox(p_ErrorMessage(pPrefix, e));
        return false;
    }
}

namespace {
struct TQueuedCommitWork {
    qd::fb::Database* db;
    std::function<void(qd::fb::Database&)> work;
};
std::vector<TQueuedCommitWork>& queuedCommitWork()
{
    static std::vector<TQueuedCommitWork> queued;
    return queued;
}
QStringList& refusedRowNotes()
{
    static QStringList notes;
    return notes;
}
} // namespace

void commitLoad(qd::fb::Database& pDb)
{
    for (const TQueuedCommitWork& q : queuedCommitWork())
        if (q.db == &pDb)
            q.work(pDb);
    pDb.DefaultTransaction().CommitRetaining();
}

TCommitWith::TCommitWith(qd::fb::Database& pDb, std::function<void(qd::fb::Database&)> pWork)
    : fvDb(&pDb)
{
    queuedCommitWork().push_back({ &pDb, std::move(pWork) });
}

TCommitWith::~TCommitWith()
{
    auto& queued = queuedCommitWork();
    for (auto it = queued.end(); it != queued.begin();) {
        --it;
        if (it->db == fvDb) {
            queued.erase(it);
            break;
        }
    }
}

void noteRefusedRows(const QString& pText) { refusedRowNotes() << pText; }

QStringList takeRefusedRows()
{
    QStringList notes;
    notes.swap(refusedRowNotes());
    return notes;
}

} // namespace qd::upgdata

using qd::upgdata::processMessages;
using qd::upgdata::TDataFileReader;

// ---- postal codes

bool p_UpdatePsc(qd::fb::Database& pDb, bool pVariant, const QString& pDataDir)
{
    std::uint8_t kind = 0;
    if (!frameChecks(pDb, kind))
        return false;
    const QString folder = p_UpdDataDir(pDataDir);
    const QString name
        = dataFile(folder, pVariant ? QStringLiteral("psc.csv") : QStringLiteral("psc2010.10.csv"));
    const QString cannot = QStringLiteral("Nelze provést aktualizaci číselníku PSČ.");
    const QString missing = dataFileMissing(name);
    if (!missing.isEmpty()) {
        p_WarningBox(missing + kNl + cannot);
        return false;
    }
    if (!connectDb(pDb))
        return false;
    processMessages();
    const std::vector<TDataLine> lines = readDataLines(name);
    if (!anyListRow(lines, TListKey::Psc, plainKey)) {
        p_WarningBox(noListRow(name, TListKey::Psc) + kNl + cannot);
        return false;
    }
    TLoad load(pDb);
    // A layout this routine has no columns for keeps its table as it is.
    if (kind != 1 && kind != 2 && kind != 3) {
        load.commit();
        return true;
    }

    qd::fb::Query q(&pDb);
    execSql(q, QStringLiteral("delete from PSC"));
    q.Close();
    q.SQL = QStringList { kind == 1
            ? QStringLiteral("insert into PSC\r\n(ID_PSC, PSC, OBEC, OBEC1, OBEC2, "
                             "POSTA)\r\nvalues\r\n(?, ?, ?, ?, ?, ?)")
            : QStringLiteral(
                "insert into PSC\r\n(PSC_ID, PSC_KOD, PSC_OBEC, PSC_OKRES, PSC_CTVRT, PSC_POSTA)\r\n"
                "values\r\n(?, ?, ?, ?, ?, ?)") };
    q.Prepare();
    qint64 n = 0;
    TDbUpd_CsvFields f;
    for (const TDataLine& line : lines) {
        p_SplitFields(line.text, f, 5);
        ++n;
        try {
            const QString wrongKey = p_KeyFormRefusal(TListKey::Psc, f[0]);
            if (!wrongKey.isEmpty())
                throw qd::Exception(wrongKey);
            q.Params(0).SetAsInt64(n);
            for (int i = 0; i < 5; ++i)
                q.Params(i + 1).SetAsString(f[static_cast<size_t>(i)]);
            q.ExecQuery();
        } catch (const std::exception& e) {
            throw qd::Exception(QStringLiteral("Chyba při aktualizaci - '%1'!\r\n%2\r\nÚdaje: %3\r\n\r\n%4")
                                    .arg(QStringLiteral("číselník PSČ"), place(name, line.no),
                                        shown(line.text), p_ExceptionText(e)));
        }
        if (n % 100 == 0)
            processMessages();
    }
    q.Close();
    q.SQL.clear();
    if (kind == 1)
        execSql(q, QStringLiteral("update PSC set ORIG = 1"));
    execSql(q, QStringLiteral("set generator GEN_PSC to %1").arg(n));
    q.Close();
    load.commitList(QStringLiteral("PSC"), name);
    processMessages();
    return true;
}

// ---- municipalities

namespace {

void renumberNuts(qd::fb::Database& pDb, std::uint8_t kind)
{
    qd::fb::Query q(&pDb);
    const bool p1 = kind == 1;
    const QString okrKod = p1 ? QStringLiteral("NUTS4") : QStringLiteral("OKR_KOD");
    const QString okrKraj = p1 ? QStringLiteral("NUTS3") : QStringLiteral("OKR_KRAJ");
    const QString kraKod = p1 ? QStringLiteral("NUTS3") : QStringLiteral("KRA_KOD");
    const QString okrNazev = p1 ? QStringLiteral("NAZEV") : QStringLiteral("OKR_NAZEV");
    if (p_SelectInt64(QStringLiteral("SELECT COUNT(*) FROM OKRES WHERE (%1 = ?)").arg(okrKod), &pDb, nullptr,
            0, { QStringLiteral("CZ0100") })
        > 0)
        return;
    auto run = [&](const QString& sql, const QVariantList& params) {
        q.Close();
        q.SQL = QStringList { sql };
        q.Prepare();
        for (int i = 0; i < params.size(); ++i)
            q.Params(i).SetAsString(params[i].toString());
        q.ExecQuery();
        q.Close();
    };
    const QString kraj = QStringLiteral("UPDATE KRAJ SET %1 = ? WHERE (%1 = ?)").arg(kraKod);
    run(kraj, { QStringLiteral("CZ063"), QStringLiteral("CZ061") });
    run(kraj, { QStringLiteral("CZ064"), QStringLiteral("CZ062") });
    const QString okres = QStringLiteral(
        "UPDATE OKRES SET %1 = CAST(? AS VARCHAR(6)) || SUBSTRING(%1 FROM 6 FOR 1) WHERE (%2 = ?)")
                              .arg(okrKod, okrKraj);
    run(okres, { QStringLiteral("CZ063"), QStringLiteral("CZ063") });
    run(okres, { QStringLiteral("CZ064"), QStringLiteral("CZ064") });
    try {
        run(QStringLiteral("INSERT INTO OKRES (%1, %2, %3) VALUES (?, ?, ?)").arg(okrKod, okrNazev, okrKraj),
            { QStringLiteral("CZ0100"), QStringLiteral("Praha"), QStringLiteral("CZ010") });
    } catch (const std::exception& e) {
        // Guarded by design: an installation may hold Praha under the new
        // code already; the engine undid the insert alone and the
        // renumbering below still applies. Only a refused row is that case.
        if (!isRefusedRow(e))
            throw;
    }
    const QVariantList praha { QStringLiteral("CZ0100"), QStringLiteral("CZ010%") };
    if (p1)
        run(QStringLiteral("UPDATE SUBJEKT SET NUTS4 = ? WHERE (NUTS4 LIKE ?)"), praha);
    run(QStringLiteral("UPDATE ZUJ SET %1 = ? WHERE (%1 LIKE ?)")
            .arg(p1 ? QStringLiteral("NUTS4") : QStringLiteral("ZUJ_OKRES")),
        praha);
    run(QStringLiteral("DELETE FROM OKRES WHERE (%1 != ?) AND (%1 LIKE ?)").arg(okrKod), praha);
}

} // namespace

bool p_UpdateZuj(qd::fb::Database& pDb, std::uint8_t pVariant, const QString& pDataDir)
{
    std::uint8_t kind = 0;
    if (!frameChecks(pDb, kind))
        return false;
    const QString folder = p_UpdDataDir(pDataDir);
    if (pVariant == 0) {
        TLoad load(pDb);
        if (kind == 1 || kind == 2 || kind == 3)
            renumberNuts(pDb, kind);
        load.commit();
        return true;
    }
    if (pVariant != 1 && pVariant != 2)
        throw qd::Exception(QStringLiteral("Neznámá verze aktualizace ZÚJ!"));

    const QString name = dataFile(
        folder, pVariant == 1 ? QStringLiteral("zuj2012.11.csv") : QStringLiteral("zuj2013.07.csv"));
    if (const QString missing = dataFileMissing(name); !missing.isEmpty())
        throw qd::Exception(missing);
    QStringList columns;
    if (kind == 1) {
        columns = { QStringLiteral("NUTS5"), QStringLiteral("NAZEV"), QStringLiteral("NUTS4") };
        if (pVariant == 2)
            columns << QStringLiteral("KOD_ORP");
    } else if (kind == 2 || kind == 3) {
        columns = { QStringLiteral("ZUJ_KOD"), QStringLiteral("ZUJ_NAZEV"), QStringLiteral("ZUJ_OKRES") };
        if (pVariant == 2)
            columns << QStringLiteral("ZUJ_ORP");
    } else {
        throw qd::Exception(QStringLiteral("Nepodporovaný typ databáze!"));
    }
    TDbUpd_CsvFields fields(static_cast<size_t>(columns.size()));
    const bool withKraj = pVariant == 2 && kind != 1;
    QStringList all = columns;
    if (withKraj)
        all << QStringLiteral("ZUJ_KRAJ");
    QString fieldList, paramList;
    p_BuildFieldLists(all, fieldList, paramList);

    const std::vector<TDataLine> lines = readDataLines(name);
    if (!anyListRow(lines, TListKey::Zuj, csvKey))
        throw qd::Exception(noListRow(name, TListKey::Zuj));
    TLoad load(pDb);
    qd::fb::Query q(&pDb);
    q.SQL = QStringList { QStringLiteral("update or insert into %1\r\n(%2)\r\nvalues\r\n(%3)")
                              .arg(QStringLiteral("ZUJ"), fieldList, paramList) };
    for (const TDataLine& line : lines) {
        p_ParseCsvLine(line.text, fields);
        try {
            const QString wrongKey = p_KeyFormRefusal(TListKey::Zuj, fields[0]);
            if (!wrongKey.isEmpty())
                throw qd::Exception(wrongKey);
            for (qsizetype i = 0; i < columns.size(); ++i)
                q.ParamByName(columns[i]).SetAsString(fields[static_cast<size_t>(i)]);
            if (withKraj)
                q.ParamByName(QStringLiteral("ZUJ_KRAJ")).SetAsString(fields[2].left(5));
            q.ExecQuery();
        } catch (const std::exception& e) {
            throw qd::Exception(QStringLiteral("Chyba při aktualizaci - '%1'!\r\n%2\r\nÚdaje: %3\r\n\r\n%4")
                                    .arg(QStringLiteral("číselník ZÚJ"), place(name, line.no),
                                        shown(line.text), p_ExceptionText(e)));
        }
    }
    q.Close();
    load.commitList(QStringLiteral("ZUJ"), name);
    return true;
}

// ---- CZ-NACE

bool p_UpdateCzNace(qd::fb::Database& pDb, std::uint8_t pVariant, const QString& pDataDir)
{
    std::uint8_t kind = 0;
    if (!frameChecks(pDb, kind))
        return false;
    const QString folder = p_UpdDataDir(pDataDir);
    if (pVariant != 0 && pVariant != 1) {
        p_WarningBox(QStringLiteral("Není nastavena verze aktualizace CZNACE!"));
        return false;
    }
    const QString name = dataFile(
        folder, pVariant == 0 ? QStringLiteral("cznace.csv") : QStringLiteral("cznace2012.08.csv"));
    const QString cannot = QStringLiteral("Nelze provést aktualizaci číselníku CZNACE!");
    if (const QString missing = dataFileMissing(name); !missing.isEmpty()) {
        p_WarningBox(missing + kNl + cannot);
        return false;
    }
    // The whole file is read before the list or the codes pointing at it
    // are touched.
    std::vector<TDataLine> lines;
    if (!readDataLinesOrWarn(name, cannot, lines))
        return false;
    const TListKey keyForm = pVariant == 0 ? TListKey::CzNace : TListKey::CzNace2012;
    if (!anyListRow(lines, keyForm, plainKey)) {
        p_WarningBox(noListRow(name, keyForm) + kNl + cannot);
        return false;
    }

    TLoad load(pDb);
    qd::fb::Query q(&pDb);
    qint64 skipped = 0, stored = 0;
    qint64 at = 0; // line of the statement running, for the message of a lost connection
    try {
        if (kind == 1 && pVariant == 0) {
            execSql(q, QStringLiteral("DELETE FROM SUB_OKEC"));
            execSql(q, QStringLiteral("UPDATE SUBJEKT SET KOD_OKEC = NULL"));
            execSql(q, QStringLiteral("DELETE FROM OKEC"));
        } else if (kind == 2 || kind == 3) {
            execSql(q, QStringLiteral("UPDATE FIRMA SET FIR_OKEC = NULL"));
            execSql(q, QStringLiteral("DELETE FROM OKEC"));
        }
        q.Close();
        if (kind == 1 || kind == 2 || kind == 3) {
            q.SQL = QStringList { kind == 1
                    ? QStringLiteral("INSERT INTO OKEC\r\n(KOD_OKEC,NAZEV)\r\nVALUES\r\n(:pKOD,:pNAZEV)")
                    : QStringLiteral(
                        "INSERT INTO OKEC\r\n(OKE_KOD,OKE_NAZEV)\r\nVALUES\r\n(:pKOD,:pNAZEV)") };
            for (const TDataLine& line : lines) {
                at = line.no;
                const qsizetype semi = line.text.indexOf(QLatin1Char(';'));
                QString code = (semi < 0 ? line.text : line.text.left(semi)).trimmed();
                QString text = semi < 0 ? QString() : line.text.mid(semi + 1).trimmed();
                text.remove(QLatin1Char('"'));
                // A line without a code of the form is asked about as it is
                // written; the others as they would be stored.
                QString refusal = p_KeyFormRefusal(keyForm, code);
                if (pVariant == 0 && refusal.isEmpty()) {
                    QString digits;
                    for (QChar c : code)
                        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                            digits += c;
                    code = digits;
                }
                text = text.left(120);
                if (refusal.isEmpty()) {
                    try {
                        q.ParamByName(QStringLiteral("pKOD")).SetAsString(code);
                        q.ParamByName(QStringLiteral("pNAZEV")).SetAsString(text);
                    } catch (const qd::fb::FbUsageError& e) {
                        refusal = e.message(); // a character the connection cannot carry
                    }
                }
                if (refusal.isEmpty()) {
                    try {
                        q.ExecQuery();
                    } catch (const std::exception& e) {
                        if (!isRefusedRow(e))
                            throw;
                        refusal = p_ExceptionText(e);
                    }
                }
                if (refusal.isEmpty()) {
                    ++stored;
                    continue;
                }
                const int answer = p_MessageBoxStr(
                    QStringLiteral(
                        "Chyba při importu CZ-NACE!\r\nKód: %1 %2\r\nNázev: %3 %4\r\n\r\n%5\r\n%6"
                        "\r\n\r\nPřejete si pokračovat?\r\nAno: tento řádek se vynechá a import "
                        "pokračuje dalším.\r\nNe: import se ukončí a číselník CZ-NACE zůstane celý "
                        "takový, jaký byl před aktualizací.")
                        .arg(QStringLiteral("\t"), shown(code), QStringLiteral("\t"), shown(text), refusal,
                            place(name, line.no)),
                    QStringLiteral("Upozornění"), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
                if (answer != IDYES)
                    return false; // the load rolls back whole
                ++skipped;
            }
            q.Close();
            // Every line left out: an empty list never replaces the old one.
            if (stored == 0) {
                at = 0;
                throw qd::Exception(noStoredRow(name, skipped, QString()));
            }
            at = 0;
            load.commitList(QStringLiteral("OKEC"), name);
        } else {
            load.commit();
        }
    } catch (const std::exception& e) {
        load.rollback();
        p_WarningBox(
            QStringLiteral("Chyba při importu CZ-NACE!\r\n%1%2\r\n\r\n%3\r\n\r\nČíselník CZ-NACE zůstal "
                           "takový, jaký byl před aktualizací.")
                .arg(at > 0 ? place(name, at) + kNl : QString(), p_ExceptionText(e), cannot));
        return false;
    }
    if (skipped > 0)
        qd::upgdata::noteRefusedRows(
            QStringLiteral("Číselník CZ-NACE byl načten bez %1 řádků souboru %2, které databáze odmítla.")
                .arg(skipped)
                .arg(QDir::toNativeSeparators(name)));
    return true;
}

// ---- address register

bool p_UpdateUirAdr(qd::fb::Database& pDb, std::uint8_t pVariant, const QString& pDataDir)
{
    const QString logDir = p_UpdLogDir();
    p_CreateDirPath(logDir);
    const QString errorFile = logDir + QLatin1String(kUirAdrErrorFile);
    QFile::remove(errorFile);

    std::uint8_t kind = 0;
    if (!frameChecks(pDb, kind))
        return false;
    const QString folder = p_UpdDataDir(pDataDir);
    const QString fileName = pVariant == 1 ? QStringLiteral("uiradr2010.10.csv")
        : pVariant == 2                    ? QStringLiteral("uiradr2012.12.csv")
                                           : QStringLiteral("uiradr.csv");
    const QString name = dataFile(folder, fileName);
    const QString cannot = QStringLiteral("Nelze provést aktualizaci číselníku UIR-ADR.");
    if (const QString missing = dataFileMissing(name); !missing.isEmpty()) {
        p_WarningBox(missing + kNl + cannot);
        return false;
    }
    if (!connectDb(pDb))
        return false;
    TLoad load(pDb);
    if (kind != 1 && kind != 2 && kind != 3) {
        load.commit();
        return true;
    }
    processMessages();
    WaitHider hider;
    const QString waitText = QStringLiteral("Probíhá aktualizace číselníku UIR-ADR ...");
    p_ShowWait(waitText, QString(), 0);

    qint64 n = 0, errors = 0;
    const auto closeErrorFile = [&] {
        p_AppendLineToFile(errorFile, QString());
        p_AppendLineToFile(errorFile, QStringLiteral("Počet chyb: %1").arg(errors));
    };
    try {
        TDataFileReader reader(name);
        QString line;
        // Before the old list goes: a file without one address keeps it.
        bool anyRow = false;
        while (!anyRow && reader.readLine(line))
            anyRow = isListRow(line, TListKey::Zuj, plainKey);
        if (!anyRow)
            throw qd::Exception(noListRow(name, TListKey::Zuj));
        reader.rewind();
        const qint64 total = reader.countLines();
        qd::fb::Query q(&pDb);
        execSql(q, QStringLiteral("delete from UIRADR"));
        q.Close();
        q.SQL = QStringList { kind == 1
                ? QStringLiteral(
                    "insert into UIRADR\r\n(ID_UIRADR, NUTS5, ULICE, OBEC, PSC)\r\nvalues\r\n(?, ?, ?, ?, ?)")
                : QStringLiteral("insert into UIRADR\r\n(UIRA_ID, UIRA_ZUJ, UIRA_ULICE, UIRA_OBEC, "
                                 "UIRA_PSC)\r\nvalues\r\n(?, ?, ?, ?, ?)") };
        q.Prepare();
        qd::fb::Param& pId = q.Params(0);
        qd::fb::Param& pZuj = q.Params(1);
        qd::fb::Param& pUlice = q.Params(2);
        qd::fb::Param& pObec = q.Params(3);
        qd::fb::Param& pPsc = q.Params(4);

        QString lastLogged;
        TDbUpd_CsvFields f;
        while (reader.readLine(line)) {
            const qint64 i = reader.lineNumber();
            if (i % 1000 == 0) {
                p_ShowWait(waitText, QString(),
                    static_cast<quint8>(total > 0 ? std::min<qint64>(i * 100 / total, 100) : 0));
                processMessages();
            }
            if (line.trimmed().isEmpty())
                continue;
            p_SplitFields(line, f, 4);
            ++n;
            f[0] = p_MapZujCode(f[0]);
            // A line without a municipality code (a header) is listed as
            // a refused row.
            bool refused = !p_KeyFormRefusal(TListKey::Zuj, f[0]).isEmpty();
            if (!refused) {
                try {
                    pId.SetAsInt64(n);
                    pZuj.SetAsString(f[0]);
                    pUlice.SetAsString(f[1]);
                    pObec.SetAsString(f[2]);
                    pPsc.SetAsString(f[3]);
                } catch (const qd::fb::FbUsageError&) {
                    refused = true; // a character the connection cannot carry
                }
            }
            if (!refused) {
                try {
                    q.ExecQuery();
                } catch (const std::exception& e) {
                    // A refused row (a text that does not fit, a duplicate)
                    // is counted and listed by its municipality; the load
                    // goes on. Anything else stops it.
                    if (!isRefusedRow(e))
                        throw qd::Exception(
                            QStringLiteral("%1\r\n\r\n%2").arg(place(name, i), p_ExceptionText(e)));
                    refused = true;
                }
            }
            if (refused) {
                ++errors;
                if (f[0] != lastLogged) {
                    lastLogged = f[0];
                    p_AppendLineToFile(errorFile, QStringLiteral("%1 - %2").arg(shown(f[0]), shown(f[2])));
                }
            }
        }
        q.Close();
        // Every line refused: an empty register never replaces the old one.
        if (errors == n) {
            closeErrorFile();
            throw qd::Exception(noStoredRow(name, errors,
                QStringLiteral("; jsou uvedeny v souboru %1").arg(QDir::toNativeSeparators(errorFile))));
        }
        q.SQL.clear();
        execSql(q, QStringLiteral("set generator GEN_UIRADR to %1").arg(n));
        q.Close();
        processMessages();
        load.commitList(QStringLiteral("UIRADR"), name);
    } catch (const std::exception& e) {
        load.rollback();
        p_HideWait(false);
        p_WarningBox(QStringLiteral("Chyba při aktualizaci číselníku UIR-ADR!\r\n%1\r\n\r\n%2\r\nČíselník "
                                    "UIR-ADR zůstal takový, jaký byl před aktualizací.")
                         .arg(p_ExceptionText(e), cannot));
        return false;
    }
    if (errors > 0) {
        closeErrorFile();
        qd::upgdata::noteRefusedRows(
            QStringLiteral("Číselník UIR-ADR byl načten bez %1 řádků, které databáze "
                           "odmítla; jsou uvedeny v souboru %2.")
                .arg(errors)
                .arg(QDir::toNativeSeparators(errorFile)));
        if (!qd::platform::unattended())
            TQDFunc::QD_ShellExec(nullptr, QStringLiteral("open"), errorFile, {}, QString(), SW_SHOWNORMAL);
    }
    return true;
}

// ---- ADR32A statement file

int p_SqlFileVersion(std::uint8_t pVariant) { return pVariant == 0 ? 150 : 0; }

bool p_PrepareSqlFile(std::uint8_t pVariant, const QString& pDataDir, QString& pFileName)
{
    const QString folder = p_UpdDataDir(pDataDir);
    const QString file
        = QStringLiteral("%1_%2.sql").arg(QStringLiteral("ADR32A")).arg(p_SqlFileVersion(pVariant)).toLower();
    pFileName = dataFile(folder, file);
    if (const QString missing = dataFileMissing(pFileName); !missing.isEmpty()) {
        p_WarningBox(missing + kNl
            + QStringLiteral("Nelze provést aktualizaci číselníku %1.").arg(QStringLiteral("ADR32A")));
        return false;
    }
    return true;
}

bool p_UpdateFromSqlFile(qd::fb::Database& pDb, std::uint8_t pVariant, const QString& pDataDir)
{
    if (!pDb.DefaultTransaction().Active()) {
        p_WarningBox(QStringLiteral("Databáze nemá aktivní transakci!"));
        return false;
    }
    if (qd::upgdata::dbLayout(pDb) != 1) {
        p_WarningBox(QStringLiteral("Nepodporovaný typ databáze!"));
        return false;
    }
    if (!connectDb(pDb))
        return false;
    QString name;
    if (!p_PrepareSqlFile(pVariant, pDataDir, name))
        return false;
    const QString cannot
        = QStringLiteral("Nelze provést aktualizaci číselníku %1.").arg(QStringLiteral("ADR32A"));

    // The whole file is read and checked before its first statement runs,
    // so a file with a foreign or unreadable line changes nothing.
    struct TStatement {
        qint64 line;
        QString sql;
    };
    std::vector<TStatement> statements;
    {
        QStringList columns;
        p_SelectList(
            QStringLiteral("SELECT RDB$FIELD_NAME FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = "
                           "'ADR32A'"),
            &pDb, &columns);
        std::vector<TDataLine> lines;
        if (!readDataLinesOrWarn(name, cannot, lines))
            return false;
        QStringList refused;
        QString stmt;
        bool anyRow = false; // a statement that writes a row; DELETE alone would only empty the list
        for (const TDataLine& line : lines) {
            const QString why = p_CheckAdr32aLine(line.text, columns, stmt);
            if (!why.isEmpty()) {
                if (refused.size() < 5)
                    refused << QStringLiteral("řádek %1: %2").arg(line.no).arg(why);
                else if (refused.size() == 5)
                    refused << QStringLiteral("...");
            } else if (!stmt.isEmpty()) {
                statements.push_back({ line.no, stmt });
                anyRow = anyRow || !stmt.startsWith(QLatin1String("DELETE"), Qt::CaseInsensitive);
            }
        }
        if (!refused.isEmpty()) {
            p_WarningBox(QStringLiteral("Soubor %1 obsahuje nepřípustné řádky!\r\n%2\r\n\r\n%3")
                             .arg(QDir::toNativeSeparators(name), refused.join(kNl), cannot));
            return false;
        }
        if (!anyRow) {
            p_WarningBox(noListRow(name,
                             QStringLiteral("žádný jeho řádek není příkaz INSERT ani UPDATE tabulky "
                                            "ADR32A"))
                + kNl + cannot);
            return false;
        }
    }
    processMessages();
    WaitHider hider;
    p_ShowWait(
        QStringLiteral("Probíhá aktualizace číselníku %1 ...").arg(QStringLiteral("ADR32A")), QString(), 0);
    TLoad load(pDb);
    qd::fb::Query q(&pDb);
    q.ParamCheck = false;
    qint64 n = 0;
    for (const TStatement& stmt : statements) {
        try {
            execSql(q, stmt.sql);
        } catch (const std::exception& e) {
            throw qd::Exception(QStringLiteral("Chyba při aktualizaci - '%1'!\r\n%2\r\nPříkaz: %3\r\n\r\n%4")
                                    .arg(QStringLiteral("ADR32A"), place(name, stmt.line), shown(stmt.sql),
                                        p_ExceptionText(e)));
        }
        if (++n % 100 == 0)
            processMessages();
    }
    q.Close();
    try {
        load.commitList(QStringLiteral("ADR32A"), name);
    } catch (const qd::Exception& e) {
        throw qd::Exception(
            QStringLiteral("Chyba při aktualizaci - '%1'!\r\n%2\r\n\r\nČíselník %1 zůstal takový, "
                           "jaký byl před aktualizací.")
                .arg(QStringLiteral("ADR32A"), p_ExceptionText(e)));
    }
    processMessages();
    return true;
}

// ---- waste catalogue

bool p_UpdateKatalog(qd::fb::Database& pDb, std::uint8_t pVariant, const QString& pDataDir)
{
    std::uint8_t kind = 0;
    if (!frameChecks(pDb, kind))
        return false;
    const QString folder = p_UpdDataDir(pDataDir);
    const QString what = QStringLiteral("katalog odpadů");
    try {
        if (pVariant != 0)
            throw qd::Exception(QStringLiteral("Není nastavena verze aktualizace pro %1!").arg(what));
        const QString name = dataFile(folder, QStringLiteral("ktl2012.11.csv"));
        if (const QString missing = dataFileMissing(name); !missing.isEmpty())
            throw qd::Exception(missing);
        QStringList columns;
        if (kind == 1)
            columns = { QStringLiteral("KOD_ODP"), QStringLiteral("NAZEV"), QStringLiteral("KTG") };
        else if (kind == 2 || kind == 3)
            columns = { QStringLiteral("KTL_KOD"), QStringLiteral("KTL_NAZEV"), QStringLiteral("KTL_KTG") };
        else
            throw qd::Exception(QStringLiteral("Nepodporovaný typ databáze!"));
        QString fieldList, paramList;
        p_BuildFieldLists(columns, fieldList, paramList);
        const std::vector<TDataLine> lines = readDataLines(name);
        if (!anyListRow(lines, TListKey::Katalog, csvKey))
            throw qd::Exception(noListRow(name, TListKey::Katalog));
        TLoad load(pDb);
        qd::fb::Query q(&pDb);
        q.SQL = QStringList { QStringLiteral("update or insert into %1\r\n(%2)\r\nvalues\r\n(%3)")
                                  .arg(QStringLiteral("KATALOG"), fieldList, paramList) };
        q.Prepare();
        TDbUpd_CsvFields fields(3);
        for (const TDataLine& line : lines) {
            p_ParseCsvLine(line.text, fields);
            try {
                const QString wrongKey = p_KeyFormRefusal(TListKey::Katalog, fields[0]);
                if (!wrongKey.isEmpty())
                    throw qd::Exception(wrongKey);
                for (int i = 0; i < 3; ++i)
                    q.ParamByName(columns[i]).SetAsString(fields[static_cast<size_t>(i)]);
                q.ExecQuery();
            } catch (const std::exception& e) {
                throw qd::Exception(QStringLiteral("%1\r\nÚdaje: %2\r\n\r\n%3")
                                        .arg(place(name, line.no), shown(line.text), p_ExceptionText(e)));
            }
        }
        q.Close();
        load.commitList(QStringLiteral("KATALOG"), name);
        return true;
    } catch (const std::exception& e) {
        p_WarningBox(QStringLiteral("Chyba při aktualizaci - '%1'!\r\n\r\n%2").arg(what, p_ExceptionText(e)));
        return false;
    }
}

// ---- the check of a plan

namespace {

// The key form of a code-list file by its name; false for a file that is no
// code list of these loads.
bool listKeyOf(const QString& pFileName, TListKey& pList, QString (*&pKeyOf)(const QString&))
{
    const QString name = pFileName.toLower();
    if (name.startsWith(QLatin1String("psc"))) {
        pList = TListKey::Psc;
        pKeyOf = plainKey;
    } else if (name.startsWith(QLatin1String("zuj"))) {
        pList = TListKey::Zuj;
        pKeyOf = csvKey;
    } else if (name == QLatin1String("cznace.csv")) {
        pList = TListKey::CzNace;
        pKeyOf = plainKey;
    } else if (name.startsWith(QLatin1String("cznace"))) {
        pList = TListKey::CzNace2012;
        pKeyOf = plainKey;
    } else if (name.startsWith(QLatin1String("ktl"))) {
        pList = TListKey::Katalog;
        pKeyOf = csvKey;
    } else if (name.startsWith(QLatin1String("uiradr"))) {
        pList = TListKey::Zuj;
        pKeyOf = plainKey;
    } else {
        return false;
    }
    return true;
}

} // namespace

QString p_CheckCodeListFile(const QString& pFileName, const QString& pDataDir,
    const QStringList& pAdr32aColumns, qd::upgdata::TCheckedFile& pChecked)
{
    const QString resolved = qd::platform::resolveFileIgnoringCase(p_UpdDataDir(pDataDir) + pFileName);
    pChecked = { QFileInfo(resolved).absoluteFilePath(), -1, {} };
    const QString& pResolved = pChecked.Path;
    if (const QString missing = dataFileMissing(pResolved); !missing.isEmpty())
        return missing;
    std::vector<TDataLine> lines;
    try {
        lines = readDataLines(pResolved, &pChecked);
    } catch (const std::exception& e) {
        return p_ExceptionText(e);
    }
    if (pFileName.startsWith(QLatin1String("adr32a"), Qt::CaseInsensitive)) {
        // The statements are checked against the columns of ADR32A when the
        // table is there already; a chain that creates it leaves that to the
        // load, which checks the whole file again before its first statement.
        bool anyRow = false;
        for (const TDataLine& line : lines) {
            QString stmt;
            if (!pAdr32aColumns.isEmpty()) {
                if (const QString why = p_CheckAdr32aLine(line.text, pAdr32aColumns, stmt); !why.isEmpty())
                    return QStringLiteral("Soubor %1 obsahuje nepřípustné řádky!\r\nřádek %2: %3")
                        .arg(QDir::toNativeSeparators(pResolved))
                        .arg(line.no)
                        .arg(why);
            } else {
                stmt = line.text.trimmed();
            }
            anyRow = anyRow || stmt.startsWith(QLatin1String("INSERT"), Qt::CaseInsensitive)
                || stmt.startsWith(QLatin1String("UPDATE"), Qt::CaseInsensitive);
        }
        if (!anyRow)
            return noListRow(pResolved,
                QStringLiteral("žádný jeho řádek není příkaz INSERT ani UPDATE tabulky ADR32A"));
        return QString();
    }
    TListKey list = TListKey::Psc;
    QString (*keyOf)(const QString&) = nullptr;
    if (!listKeyOf(pFileName, list, keyOf))
        return QString();
    if (!anyListRow(lines, list, keyOf))
        return noListRow(pResolved, list);
    return QString();
}

namespace qd::upgdata {

TCheckedDataFiles::TCheckedDataFiles(const std::vector<TCheckedFile>& pFiles)
    : fvPrevious(checkedDataFiles())
{
    std::vector<TCheckedFile> files = pFiles;
    for (TCheckedFile& file : files)
        file.Path = QFileInfo(file.Path).absoluteFilePath();
    checkedDataFiles() = std::move(files);
}

TCheckedDataFiles::~TCheckedDataFiles() { checkedDataFiles() = fvPrevious; }

} // namespace qd::upgdata
