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
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>

namespace {

const QString kNl = QStringLiteral("\r\n");

QString nebylNalezen(const QString& file)
{
    return QStringLiteral("Nebyl nalezen soubor %1!").arg(QDir::toNativeSeparators(file));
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

// The named file in the data folder, its name matched ignoring case.
QString dataFile(const QString& pFolder, const QString& pName)
{
    return qd::platform::resolveFileIgnoringCase(pFolder + pName);
}

void commitRetaining(qd::fb::Database& pDb) { pDb.DefaultTransaction().CommitRetaining(); }

void execSql(qd::fb::Query& q, const QString& sql)
{
    q.Close();
    q.SQL = QStringList { sql };
    q.ExecQuery();
}

struct WaitHider {
    ~WaitHider() { p_HideWait(false); }
};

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
    QFile file;
    QByteArray buf;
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
}

TDataFileReader::~TDataFileReader() { delete d_; }

bool TDataFileReader::readLine(QString& pLine)
{
    if (d_->file.atEnd())
        return false;
    d_->buf = d_->file.readLine();
    qsizetype n = d_->buf.size();
    while (n > 0 && (d_->buf[n - 1] == '\n' || d_->buf[n - 1] == '\r'))
        --n;
    pLine = qd::text::fromWin1250(QByteArrayView(d_->buf.constData(), n));
    return true;
}

qint64 TDataFileReader::countLines()
{
    const qint64 pos = d_->file.pos();
    d_->file.seek(0);
    qint64 lines = 0;
    char last = '\n';
    QByteArray chunk;
    while (!d_->file.atEnd()) {
        chunk = d_->file.read(1 << 20);
        if (chunk.isEmpty())
            break;
        lines += chunk.count('\n');
        last = chunk.back();
    }
    if (last != '\n')
        ++lines;
    d_->file.seek(pos);
    return lines;
}

void TDataFileReader::rewind() { d_->file.seek(0); }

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
    if (!QFileInfo(name).isFile()) {
        p_WarningBox(nebylNalezen(name) + kNl + QStringLiteral("Nelze provést aktualizaci číselníku PSČ."));
        return false;
    }
    if (!connectDb(pDb))
        return false;
    processMessages();
    // A layout this routine has no columns for keeps its table as it is.
    if (kind != 1 && kind != 2 && kind != 3)
        return true;

    TDataFileReader reader(name);
    qd::fb::Query q(&pDb);
    // The delete and the load commit together: a row the database refuses
    // rolls everything back and the old list stays whole.
    try {
        execSql(q, QStringLiteral("delete from PSC"));
        q.SQL = QStringList { kind == 1
                ? QStringLiteral("insert into PSC\r\n(ID_PSC, PSC, OBEC, OBEC1, OBEC2, "
                                 "POSTA)\r\nvalues\r\n(?, ?, ?, ?, ?, ?)")
                : QStringLiteral(
                    "insert into PSC\r\n(PSC_ID, PSC_KOD, PSC_OBEC, PSC_OKRES, PSC_CTVRT, PSC_POSTA)\r\n"
                    "values\r\n(?, ?, ?, ?, ?, ?)") };
        q.Prepare();
        qint64 n = 0;
        QString line;
        TDbUpd_CsvFields f;
        while (reader.readLine(line)) {
            p_SplitFields(line, f, 5);
            ++n;
            q.Params(0).SetAsInt64(n);
            for (int i = 0; i < 5; ++i)
                q.Params(i + 1).SetAsString(f[static_cast<size_t>(i)]);
            q.ExecQuery();
            if (n % 100 == 0)
                processMessages();
        }
        q.Close();
        q.SQL.clear();
        if (kind == 1)
            execSql(q, QStringLiteral("update PSC set ORIG = 1"));
        commitRetaining(pDb);
        execSql(q, QStringLiteral("set generator GEN_PSC to %1").arg(n));
        commitRetaining(pDb);
    } catch (...) {
        try {
            pDb.DefaultTransaction().RollbackRetaining();
        } catch (const qd::fb::FbError&) {
            // Only a lost connection refuses the rollback, and then nothing
            // of the load was committed either; the load's own error below
            // is the one to report.
        }
        throw;
    }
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
        commitRetaining(pDb);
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
    } catch (const qd::fb::FbError&) {
        // Guarded by design: an installation may hold Praha under the new
        // code already; the renumbering below still applies.
        pDb.DefaultTransaction().RollbackRetaining();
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
        if (kind != 1 && kind != 2 && kind != 3)
            return true;
        renumberNuts(pDb, kind);
        return true;
    }
    if (pVariant != 1 && pVariant != 2)
        throw qd::Exception(QStringLiteral("Neznámá verze aktualizace ZÚJ!"));

    const QString name = dataFile(
        folder, pVariant == 1 ? QStringLiteral("zuj2012.11.csv") : QStringLiteral("zuj2013.07.csv"));
    if (!QFileInfo(name).isFile())
        throw qd::Exception(nebylNalezen(name));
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

    TDataFileReader reader(name);
    qd::fb::Query q(&pDb);
    q.SQL = QStringList { QStringLiteral("update or insert into %1\r\n(%2)\r\nvalues\r\n(%3)")
                              .arg(QStringLiteral("ZUJ"), fieldList, paramList) };
    QString line;
    while (reader.readLine(line)) {
        if (line.trimmed().isEmpty())
            continue;
        p_ParseCsvLine(line, fields);
        try {
            for (qsizetype i = 0; i < columns.size(); ++i)
                q.ParamByName(columns[i]).SetAsString(fields[static_cast<size_t>(i)]);
            if (withKraj)
                q.ParamByName(QStringLiteral("ZUJ_KRAJ")).SetAsString(fields[2].left(5));
            q.ExecQuery();
            commitRetaining(pDb);
        } catch (const std::exception& e) {
            throw qd::Exception(QStringLiteral("Chyba při aktualizaci - '%1'!\r\nÚdaje: %2\r\n\r\n%3")
                                    .arg(QStringLiteral("číselník ZÚJ"), line, p_ExceptionText(e)));
        }
    }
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
    // The list is cleared only once its file is open: a package without the
    // file must not leave the installation without activities.
    std::unique_ptr<TDataFileReader> reader;
    if (QFileInfo(name).isFile())
        reader = std::make_unique<TDataFileReader>(name);
    if (!reader) {
        p_WarningBox(
            nebylNalezen(name) + kNl + QStringLiteral("Nelze provést aktualizaci číselníku CZNACE!"));
        return false;
    }

    qd::fb::Query q(&pDb);
    auto runCommit = [&](const QString& sql) {
        execSql(q, sql);
        q.Close();
        commitRetaining(pDb);
    };
    if (kind == 1 && pVariant == 0) {
        runCommit(QStringLiteral("DELETE FROM SUB_OKEC"));
        runCommit(QStringLiteral("UPDATE SUBJEKT SET KOD_OKEC = NULL"));
        runCommit(QStringLiteral("DELETE FROM OKEC"));
    } else if (kind == 2 || kind == 3) {
        runCommit(QStringLiteral("UPDATE FIRMA SET FIR_OKEC = NULL"));
        runCommit(QStringLiteral("DELETE FROM OKEC"));
    }
    if (kind != 1 && kind != 2 && kind != 3)
        return true;
    q.SQL = QStringList { kind == 1
            ? QStringLiteral("INSERT INTO OKEC\r\n(KOD_OKEC,NAZEV)\r\nVALUES\r\n(:pKOD,:pNAZEV)")
            : QStringLiteral("INSERT INTO OKEC\r\n(OKE_KOD,OKE_NAZEV)\r\nVALUES\r\n(:pKOD,:pNAZEV)") };
    QString line;
    while (reader->readLine(line)) {
        if (line.trimmed().isEmpty())
            continue;
        const qsizetype at = line.indexOf(QLatin1Char(';'));
        QString code = (at < 0 ? line : line.left(at)).trimmed();
        QString text = at < 0 ? QString() : line.mid(at + 1).trimmed();
        text.remove(QLatin1Char('"'));
        if (pVariant == 0) {
            QString digits;
            for (QChar c : code)
                if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                    digits += c;
            code = digits;
        }
        text = text.left(120);
        try {
            q.ParamByName(QStringLiteral("pKOD")).SetAsString(code);
            q.ParamByName(QStringLiteral("pNAZEV")).SetAsString(text);
            q.ExecQuery();
            commitRetaining(pDb);
        } catch (const std::exception& e) {
            const int answer = p_MessageBoxStr(
                QStringLiteral("Chyba při importu CZ-NACE!\r\nKód: %1 %2\r\nNázev: %3 "
                               "%4\r\n\r\n%5\r\n\r\nPřejete si pokračovat?")
                    .arg(QStringLiteral("\t"), code, QStringLiteral("\t"), text, p_ExceptionText(e)),
                QStringLiteral("Upozornění"), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
            if (answer != IDYES)
                return false;
        }
    }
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
    if (!QFileInfo(name).isFile()) {
        p_WarningBox(
            nebylNalezen(name) + kNl + QStringLiteral("Nelze provést aktualizaci číselníku UIR-ADR."));
        return false;
    }
    if (!connectDb(pDb))
        return false;
    if (kind != 1 && kind != 2 && kind != 3)
        return true;
    TDataFileReader reader(name);
    processMessages();
    WaitHider hider;
    p_ShowWait(QStringLiteral("Probíhá aktualizace číselníku UIR-ADR ..."), QString(), 0);

    qd::fb::Query q(&pDb);
    execSql(q, QStringLiteral("delete from UIRADR"));
    q.Close();
    commitRetaining(pDb);

    const qint64 total = reader.countLines();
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

    qint64 n = 0, i = 0, errors = 0;
    QString lastLogged;
    QString line;
    TDbUpd_CsvFields f;
    while (reader.readLine(line)) {
        ++i;
        p_SplitFields(line, f, 4);
        ++n;
        f[0] = p_MapZujCode(f[0]);
        try {
            pId.SetAsInt64(n);
            pZuj.SetAsString(f[0]);
            pUlice.SetAsString(f[1]);
            pObec.SetAsString(f[2]);
            pPsc.SetAsString(f[3]);
            q.ExecQuery();
        } catch (const std::exception&) {
            // A refused row (a text that does not fit, a character the
            // connection cannot carry) is counted and listed by its
            // municipality; the load goes on.
            ++errors;
            if (f[0] != lastLogged) {
                lastLogged = f[0];
                p_AppendLineToFile(errorFile, QStringLiteral("%1 - %2").arg(f[0], f[2]));
            }
        }
        if (i % 1000 == 0) {
            p_ShowWait(QStringLiteral("Probíhá aktualizace číselníku UIR-ADR ..."), QString(),
                static_cast<quint8>(total > 0 ? i * 100 / total : 0));
            commitRetaining(pDb);
            processMessages();
        }
    }
    processMessages();
    commitRetaining(pDb);
    q.Close();
    q.SQL.clear();
    execSql(q, QStringLiteral("set generator GEN_UIRADR to %1").arg(n));
    commitRetaining(pDb);
    if (errors > 0) {
        p_AppendLineToFile(errorFile, QString());
        p_AppendLineToFile(errorFile, QStringLiteral("Počet chyb: %1").arg(errors));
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
    if (!QFileInfo(pFileName).isFile()) {
        p_WarningBox(QStringLiteral("Nebyl nalezen soubor %1!\r\nNelze provést aktualizaci číselníku %2.")
                         .arg(QDir::toNativeSeparators(pFileName), QStringLiteral("ADR32A")));
        return false;
    }
    return true;
}

QString p_CheckAdr32aLine(const QString& pLine, QString& pStatement)
{
    pStatement.clear();
    QString s = pLine.trimmed();
    if (s.isEmpty())
        return QString();
    // Outside string literals the line may hold no ";" but a last one, no
    // comment and no quoted name: one plain statement, nothing smuggled.
    QString bare;
    bool inString = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (inString) {
            if (c == QLatin1Char('\'')) {
                if (i + 1 < s.size() && s[i + 1] == QLatin1Char('\''))
                    ++i;
                else
                    inString = false;
            }
            continue;
        }
        if (c == QLatin1Char('\''))
            inString = true;
        else
            bare += c;
    }
    if (inString)
        return QStringLiteral("neukončený řetězec");
    if (bare.endsWith(QLatin1Char(';'))) {
        bare.chop(1);
        s.chop(1);
        s = s.trimmed();
    }
    if (bare.contains(QLatin1Char(';')))
        return QStringLiteral("více příkazů na jednom řádku");
    if (bare.contains(QLatin1String("--")) || bare.contains(QLatin1String("/*"))
        || bare.contains(QLatin1Char('"')))
        return QStringLiteral("komentář nebo jméno v uvozovkách");
    static const QRegularExpression allowed(
        QStringLiteral(
            "^\\s*(INSERT\\s+INTO\\s+ADR32A\\b|UPDATE\\s+ADR32A\\s+SET\\b|DELETE\\s+FROM\\s+ADR32A\\b)"),
        QRegularExpression::CaseInsensitiveOption);
    if (!allowed.match(bare).hasMatch())
        return QStringLiteral("není příkaz INSERT, UPDATE ani DELETE tabulky ADR32A");
    static const QRegularExpression select(
        QStringLiteral("\\bSELECT\\b|\\bEXECUTE\\b"), QRegularExpression::CaseInsensitiveOption);
    if (select.match(bare).hasMatch())
        return QStringLiteral("obsahuje vnořený dotaz");
    pStatement = s;
    return QString();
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

    // The whole file is checked before its first statement runs, so a file
    // with a foreign line changes nothing.
    QStringList statements;
    {
        TDataFileReader reader(name);
        QString line, stmt;
        QStringList refused;
        int lineNo = 0;
        while (reader.readLine(line)) {
            ++lineNo;
            const QString why = p_CheckAdr32aLine(line, stmt);
            if (!why.isEmpty()) {
                if (refused.size() < 5)
                    refused << QStringLiteral("řádek %1: %2").arg(lineNo).arg(why);
                else if (refused.size() == 5)
                    refused << QStringLiteral("...");
            }
            statements << stmt; // blank lines stay as empty entries: they count for the commits
        }
        if (!refused.isEmpty()) {
            p_WarningBox(QStringLiteral(
                "Soubor %1 obsahuje nepřípustné řádky!\r\n%2\r\n\r\nNelze provést aktualizaci číselníku %3.")
                             .arg(QDir::toNativeSeparators(name), refused.join(kNl),
                                 QStringLiteral("ADR32A")));
            return false;
        }
    }
    processMessages();
    WaitHider hider;
    p_ShowWait(
        QStringLiteral("Probíhá aktualizace číselníku %1 ...").arg(QStringLiteral("ADR32A")), QString(), 0);
    qd::fb::Query q(&pDb);
    q.ParamCheck = false;
    qint64 n = 0;
    for (const QString& stmt : statements) {
        ++n;
        if (!stmt.isEmpty())
            execSql(q, stmt);
        if (n % 100 == 0) {
            q.Close();
            commitRetaining(pDb);
            processMessages();
        }
    }
    q.Close();
    commitRetaining(pDb);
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
        if (!QFileInfo(name).isFile())
            throw qd::Exception(nebylNalezen(name));
        QStringList columns;
        if (kind == 1)
            columns = { QStringLiteral("KOD_ODP"), QStringLiteral("NAZEV"), QStringLiteral("KTG") };
        else if (kind == 2 || kind == 3)
            columns = { QStringLiteral("KTL_KOD"), QStringLiteral("KTL_NAZEV"), QStringLiteral("KTL_KTG") };
        else
            throw qd::Exception(QStringLiteral("Nepodporovaný typ databáze!"));
        QString fieldList, paramList;
        p_BuildFieldLists(columns, fieldList, paramList);
        TDataFileReader reader(name);
        qd::fb::Query q(&pDb);
        q.SQL = QStringList { QStringLiteral("update or insert into %1\r\n(%2)\r\nvalues\r\n(%3)")
                                  .arg(QStringLiteral("KATALOG"), fieldList, paramList) };
        q.Prepare();
        TDbUpd_CsvFields fields(3);
        QString line;
        while (reader.readLine(line)) {
            if (line.trimmed().isEmpty())
                continue;
            p_ParseCsvLine(line, fields);
            for (int i = 0; i < 3; ++i)
                q.ParamByName(columns[i]).SetAsString(fields[static_cast<size_t>(i)]);
            q.ExecQuery();
            commitRetaining(pDb);
        }
        return true;
    } catch (const std::exception& e) {
        p_WarningBox(QStringLiteral("Chyba při aktualizaci - '%1'!\r\n\r\n%2").arg(what, p_ExceptionText(e)));
        return false;
    }
}
