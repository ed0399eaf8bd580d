/*
 * Exports a dataset to a delimited WIN1250 text file whose header line holds the record count, and
 * imports such a file back, appending one record per line. Blob and memo values don't travel in
 * the line: the line holds their byte length, and the bytes go end to end into a side file with
 * the extension mem. Import loads both files into Source, which precomputes each line's side-file
 * offset; the list-driven import adds repairs that retry a record the engine refused after setting
 * one known field. Both directions switch the dataset's controls off and call the optional
 * handlers around the work.
 */
#include "database/ADBTxt.h"

#include "all/qderror/qderror.h"
#include "database/ADBTxtFormat.h"
#include "platform/firebird/fbdataset.h"
#include "platform/text/qdtext.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The words of an engine message that may choose a repair: the message
// without the values it quotes, so a value that happens to read "TAJNE" (or a
// key value naming a column) chooses nothing.
QString repairWordsOf(const QString& message)
{
    // Removes e.g. value "A""B" as one piece: the quoted part allows doubled quotes inside, and
    // the match ignores case.
    static const QRegularExpression quotedValue(
        QStringLiteral(R"((value|from string)\s+"(?:[^"]|"")*")"), QRegularExpression::CaseInsensitiveOption);
    // Drops the rest of the line after this phrase, up to the line break.
    static const QRegularExpression keyValue(
        QStringLiteral(R"(Problematic key value is[^\r\n]*)"), QRegularExpression::CaseInsensitiveOption);
    QString s = message;
    s.remove(quotedValue);
    s.remove(keyValue);
    return s;
}

QByteArray readWhole(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw TADBTxtError(QStringLiteral("Soubor %1 nelze otevřít: %2").arg(path, f.errorString()));
    return f.readAll();
}

void writeWhole(const QString& path, const QByteArray& data)
{
    QSaveFile f(path);
    // QSaveFile writes beside the target; a short write or a failed commit leaves the old file in
    // place and throws.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        throw TADBTxtError(QStringLiteral("Soubor %1 nelze zapsat: %2").arg(path, f.errorString()));
}

QChar decimalOf(const QLocale& locale)
{
    const QString d = locale.decimalPoint();
    // Only the first character of the locale's decimal point is used; '.' when it gives none.
    return d.isEmpty() ? QLatin1Char('.') : d.at(0);
}

// Memo contents travel in the side file in the code page of the text file;
// binary contents as they are.
QByteArray blobBytes(const qd::fb::DsField& field)
{
    // A null blob has length 0 in the line and adds no bytes to the side file.
    if (field.IsNull())
        return {};
    if (field.DataType() == qd::fb::FieldType::Memo)
        return qd::text::toWin1250(field.AsString());
    return field.AsBytes();
}

void setBlob(qd::fb::DsField& field, const QByteArray& bytes)
{
    if (field.DataType() == qd::fb::FieldType::Memo)
        field.SetValue(QVariant(qd::text::fromWin1250(bytes)));
    else
        field.SetAsBytes(bytes);
}

bool isInsertOrEdit(const qd::fb::DataSet& ds)
{
    return ds.State() == qd::fb::DataSetState::Insert || ds.State() == qd::fb::DataSetState::Edit;
}

} // namespace

TADBTxtTextForms TADBTxtTextForms::fromLocale(const QLocale& locale)
{
    TADBTxtTextForms f;
    f.locale = locale;
    // Numbers are written and read without group separators, so a thousands group never enters the
    // file.
    f.locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    QString date = locale.dateFormat(QLocale::ShortFormat);
    // A two-digit year is widened to four, e.g. d.M.yy becomes d.M.yyyy; timeFormat keeps the
    // value it already has.
    if (!date.contains(QLatin1String("yyyy")))
        date.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    f.dateFormat = date;
    return f;
}

QString TADBTxtTextForms::formatDate(const QDate& d) const { return d.toString(dateFormat); }

QString TADBTxtTextForms::formatTime(const QTime& t) const
{
    // Milliseconds are written only when nonzero: 12:30:05.250 gets .zzz, 12:30:05.000 doesn't.
    return t.toString(t.msec() ? timeFormat + QStringLiteral(".zzz") : timeFormat);
}

QString TADBTxtTextForms::formatDateTime(const QDateTime& dt) const
{
    return formatDate(dt.date()) + QLatin1Char(' ') + formatTime(dt.time());
}

std::optional<QDate> TADBTxtTextForms::parseDate(const QString& s) const
{
    const QString t = s.trimmed();
    // Tried in order: the file's own format, the locale's short format, then ISO, so 2024-03-01 is
    // read too.
    QDate d = QDate::fromString(t, dateFormat);
    if (!d.isValid())
        d = locale.toDate(t, QLocale::ShortFormat);
    if (!d.isValid())
        d = QDate::fromString(t, Qt::ISODate);
    return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
}

std::optional<QTime> TADBTxtTextForms::parseTime(const QString& s) const
{
    const QString t = s.trimmed();
    // The first format that parses wins; the one with milliseconds goes first so a .zzz part isn't
    // rejected.
    for (const QString& fmt : { timeFormat + QStringLiteral(".zzz"), timeFormat, QStringLiteral("H:mm:ss"),
             QStringLiteral("H:mm") }) {
        const QTime v = QTime::fromString(t, fmt);
        if (v.isValid())
            return v;
    }
    return std::nullopt;
}

std::optional<QDateTime> TADBTxtTextForms::parseDateTime(const QString& s) const
{
    const QString t = s.trimmed();
    // The time follows the last blank, so in 1. 3. 2024 13:45 the date keeps its inner blanks and
    // 13:45 is read by H:mm.
    const qsizetype blank = t.lastIndexOf(QLatin1Char(' '));
    if (blank < 0) {
        if (auto d = parseDate(t))
            return QDateTime(*d, QTime(0, 0));
        return std::nullopt;
    }
    auto d = parseDate(t.left(blank));
    auto tm = parseTime(t.mid(blank + 1));
    if (d && tm)
        return QDateTime(*d, *tm);
    if (auto whole = parseDate(t)) // date formats with blanks ("d. M. yyyy")
        return QDateTime(*whole, QTime(0, 0));
    return std::nullopt;
}

TADBTxtConverted p_ConvertPart(
    qd::fb::FieldType pType, const QString& pPart, const TADBTxtTextForms& pForms, bool pBlankIsNull)
{
    using qd::fb::FieldType;
    TADBTxtConverted r;
    const QString part = pPart.trimmed();
    // A blank part yields an engaged value holding a null variant, so the field is set null;
    // without pBlankIsNull it is converted like any other text.
    if (part.isEmpty() && pBlankIsNull) {
        r.value = QVariant();
        return r;
    }
    bool ok = false;
    switch (pType) {
    case FieldType::SmallInt:
    case FieldType::Integer: {
        // The trimmed text is converted, but error messages quote the part as it came.
        const int v = part.toInt(&ok);
        if (ok)
            r.value = QVariant(v);
        else
            r.error = QStringLiteral("'%1' is not a valid integer value").arg(pPart);
        return r;
    }
    case FieldType::LargeInt: {
        const qint64 v = part.toLongLong(&ok);
        if (ok)
            r.value = QVariant(v);
        else
            r.error = QStringLiteral("'%1' is not a valid integer value").arg(pPart);
        return r;
    }
    case FieldType::Float:
    case FieldType::BCD: {
        const QChar sep = decimalOf(pForms.locale);
        const QString local = p_AdjustDecimalSeparator(part, sep);
        // For BCD the parsed double only validates; the stored value is the text with '.' as
        // separator, e.g. 12,50 under a comma locale becomes "12.50".
        const double v = pForms.locale.toDouble(local, &ok);
        if (!ok)
            r.error = QStringLiteral("'%1' is not a valid floating point value").arg(pPart);
        else if (pType == FieldType::Float)
            r.value = QVariant(v);
        else // the server reads the digits exactly; a double could round them
            r.value = QVariant(QString(local).replace(sep, QLatin1Char('.')));
        return r;
    }
    case FieldType::Date:
        if (auto d = pForms.parseDate(part))
            r.value = QVariant(*d);
        else
            r.error = QStringLiteral("'%1' is not a valid date").arg(pPart);
        return r;
    case FieldType::Time:
        if (auto t = pForms.parseTime(part))
            r.value = QVariant(*t);
        else
            r.error = QStringLiteral("'%1' is not a valid time").arg(pPart);
        return r;
    case FieldType::DateTime:
        if (auto dt = pForms.parseDateTime(part))
            r.value = QVariant(*dt);
        else
            r.error = QStringLiteral("'%1' is not a valid date and time").arg(pPart);
        return r;
    default:
        // Strings and all other types take the part untrimmed, so leading and trailing blanks are
        // kept.
        r.value = QVariant(pPart);
        return r;
    }
}

TADBTxtRepair p_RepairFor(const QString& pErrorText, const std::function<bool(const QString&)>& pHasField)
{
    // Plain substring tests on the cleaned message; the first rule that matches wins, so a message
    // naming both TAJNE and PORADCIS gets only the TAJNE repair when that field exists.
    const auto has = [&](const char* word) { return pErrorText.contains(QLatin1String(word)); };
    if (has("TAJNE") && pHasField(QStringLiteral("TAJNE")))
        return TADBTxtRepair::TajneZero;
    if (has("ZPRACOVANI"))
        return TADBTxtRepair::ClearZpracovani;
    if (has("ID_SUBZ"))
        return TADBTxtRepair::ClearIdSubz;
    if (has("KOD_OKEC"))
        return TADBTxtRepair::ClearKodOkec;
    if (has("PORADCIS"))
        return TADBTxtRepair::PoradcisOne;
    // These rules fire only when pHasField finds the named field; the others need just the word.
    if (has("IDX_SUB_PRO") && pHasField(QStringLiteral("NUTS5")))
        return TADBTxtRepair::Nuts5Default;
    if (has("FK_ODPEVI_VRAK") && pHasField(QStringLiteral("VRAK_CISDOKL")))
        return TADBTxtRepair::ClearVrakCisdokl;
    return TADBTxtRepair::None;
}

std::optional<QVariant> p_ConversionRepair(const QString& pFieldName)
{
    // Names are compared in upper case, so tajne and TAJNE get the same fallback.
    const QString name = pFieldName.toUpper();
    if (name == QLatin1String("TAJNE"))
        return QVariant(0);
    if (name == QLatin1String("ZPRACOVANI") || name == QLatin1String("ID_SUBZ"))
        return QVariant();
    if (name == QLatin1String("PORADCIS"))
        return QVariant(1);
    // Any other field has no fallback and its conversion error stands.
    return std::nullopt;
}

// The loaded file: its records and, for each data line, where its binary
// contents start in the side file. The offsets come from every line in
// order, so a line that is skipped or fails never shifts the contents of the
// lines after it.
struct TADBTxt::Source {
    QStringList dataLines;
    // Record count from the header's first value; 0 when it isn't a number.
    int headerCount = 0;
    QByteArray mem;
    QString memFile;
    // Side-file start of each data line, one entry per line in dataLines.
    std::vector<qsizetype> offsets;
    // The data line whose quote is never closed (it holds the rest of the
    // file), or -1.
    qsizetype unclosedLine = -1;

    void load(const QString& textFile, QChar delimiter, qd::fb::DataSet& ds)
    {
        qsizetype unclosed = -1;
        const QStringList records = p_SplitRecords(qd::text::fromWin1250(readWhole(textFile)), &unclosed);
        if (!records.isEmpty()) {
            headerCount = p_SplitLine(records.first(), delimiter).value(0).toInt();
            dataLines = records.mid(1);
        }
        // Index 0 is the header itself, so an unclosed header stops the load; a later index moves
        // down by one to a data-line index, and -1 (none) becomes -2, which matches no line
        // either.
        if (unclosed == 0)
            throw TADBTxtError(
                QStringLiteral("Soubor %1: hlavička nemá uzavřené uvozovky, soubor nelze přečíst.").arg(textFile));
        unclosedLine = unclosed - 1;
        memFile = p_ChangeExt(textFile, QStringLiteral("mem"));
        // A missing side file leaves mem empty, and any positive blob length then fails in blob().
        if (QFile::exists(memFile))
            mem = readWhole(memFile);
        qsizetype pos = 0;
        // E.g. two lines whose one blob field says 5 and 3 get offsets 0 and 5; a negative or
        // non-numeric length adds nothing.
        for (const QString& line : dataLines) {
            offsets.push_back(pos);
            const QStringList parts = p_SplitLine(line, delimiter);
            // Only parts that map to a dataset field are counted, in field order, the same pairing
            // the import loops use.
            for (int i = 0; i < parts.size() && i < ds.FieldCount(); ++i)
                if (ds.Fields(i).IsBlob())
                    pos += std::max(0, parts.at(i).toInt());
        }
    }

    // Raised for a record that cannot be read as it stands; the caller
    // reports it like a record the dataset refused.
    void checkLine(qsizetype index) const
    {
        // The unclosed line swallowed the rest of the file, so it is reported instead of being
        // split into fields.
        if (index == unclosedLine)
            throw TADBTxtError(QStringLiteral("Záznam %1: uvozovky nejsou uzavřeny, zbytek souboru (%2 znaků) "
                                              "nelze rozdělit na záznamy.")
                                   .arg(index + 1)
                                   .arg(dataLines.at(index).size()));
    }

    // The side-file bytes of a binary or memo value; a side file that ends
    // before them is an error naming the record and field.
    QByteArray blob(qsizetype pos, int n, int lineNo, const QString& fieldName) const
    {
        // E.g. pos 5 and n 3 need 8 bytes; a 7-byte side file raises the error naming line and
        // field.
        if (pos + n > mem.size())
            throw TADBTxtError(QStringLiteral("Záznam %1, údaj %2: soubor %3 je kratší, než udávají délky "
                                              "údajů (potřeba %4 bajtů od pozice %5, soubor má %6).")
                                   .arg(lineNo)
                                   .arg(fieldName, memFile)
                                   .arg(n)
                                   .arg(pos)
                                   .arg(mem.size()));
        return mem.mid(pos, n);
    }

    // The message when the records read differ from the header's count.
    QString countMismatch() const
    {
        // Empty when the counts agree, which callers test to decide whether to report.
        if (headerCount == dataLines.size())
            return {};
        return QStringLiteral("Počet záznamů v souboru (%1) nesouhlasí s počtem v hlavičce (%2).")
            .arg(dataLines.size())
            .arg(headerCount);
    }
};

TADBTxt::TADBTxt(QObject* AOwner)
    : QObject(AOwner)
    , TextForms(TADBTxtTextForms::fromLocale(QLocale()))
{
}

TADBTxt::~TADBTxt() = default;

void TADBTxt::notify(const TADBTxtNotifyEvent& e)
{
    // Handlers are optional; an empty one is skipped.
    if (e)
        e(this);
}

bool TADBTxt::progress(const TADBTxtProgressEvent& e, int pDone, int pTotal)
{
    // Returns false once Fstop is set; the handler is passed Fstop with the counts, and p_Open
    // clears it before each run.
    if (e)
        e(this, pDone, pTotal, Fstop);
    return !Fstop;
}

void TADBTxt::p_Open()
{
    Fstop = false;
    notify(BeforeOpenTable);
    // An already active dataset is used as it is, at its current state.
    if (!Dataset->Active())
        Dataset->Open();
    notify(AfterOpenTable);
}

void TADBTxt::p_Close()
{
    notify(BeforeCloseTable);
    Dataset->Close();
    notify(AfterCloseTable);
}

QString TADBTxt::p_FieldText(qd::fb::DsField& pField, QByteArray& pMem) const
{
    using qd::fb::FieldType;
    // Blobs append their bytes to pMem and put only the byte count in the line, e.g. a memo of 5
    // WIN1250 bytes writes 5.
    if (pField.IsBlob()) {
        const QByteArray bytes = blobBytes(pField);
        pMem += bytes;
        return QString::number(bytes.size());
    }
    // A null value becomes an empty part, which the importers read back as null, or as an empty
    // string where blanks aren't null.
    if (pField.IsNull())
        return QString();
    switch (pField.DataType()) {
    case FieldType::Float:
    case FieldType::BCD:
        return p_AdjustDecimalSeparator(pField.AsString(), decimalOf(TextForms.locale));
    case FieldType::Date:
        return TextForms.formatDate(pField.AsDate());
    case FieldType::Time:
        return TextForms.formatTime(pField.AsTime());
    case FieldType::DateTime:
        return TextForms.formatDateTime(pField.AsDateTime());
    default:
        return pField.AsString();
    }
}

void TADBTxt::Export()
{
    if (TextFile.isEmpty())
        throw TADBTxtError(QStringLiteral("ADBTxt Error: Please write backup Text file name."));
    if (!Dataset)
        throw TADBTxtError(QStringLiteral("ADBTxt Error : Dataset is not specified"));
    p_Open();
    try {
        p_WriteToFile();
    } catch (const std::exception&) {
        // Controls are switched back on only if the write left them off, and the dataset is closed
        // before rethrowing.
        if (Dataset->ControlsDisabled())
            Dataset->EnableControls();
        p_Close();
        throw;
    }
    p_Close();
}

void TADBTxt::p_WriteToFile()
{
    // Written beside the target and put in its place only when every record
    // is in: a failure (a character outside WIN1250, a full disk) leaves the
    // previous file as it was and no partial one.
    QSaveFile file(TextFile);
    if (!file.open(QIODevice::WriteOnly))
        throw TADBTxtError(QStringLiteral("Soubor %1 nelze vytvořit: %2").arg(TextFile, file.errorString()));
    const auto writeBytes = [&](const QByteArray& bytes) {
        if (file.write(bytes) != bytes.size())
            throw TADBTxtError(
                QStringLiteral("Soubor %1 nelze zapsat: %2").arg(TextFile, file.errorString()));
    };
    const auto encoded = [&](const QString& text, int recNo, const QString& fieldName) {
        try {
            return qd::text::toWin1250(text);
        } catch (const qd::text::EncodingError&) {
            throw TADBTxtError(QStringLiteral("Záznam %1, údaj %2: hodnota obsahuje znak, který nelze zapsat ve "
                                              "znakové sadě WIN1250. Soubor %3 nebyl změněn.")
                                   .arg(recNo)
                                   .arg(fieldName, TextFile));
        }
    };

    // Rewinds to the first record; the header line carries RecordCount as Ftotal.
    Dataset->First();
    Dataset->DisableControls();
    Ftotal = Dataset->RecordCount();
    writeBytes(qd::text::toWin1250(p_JoinLine({ QString::number(Ftotal) }, Delimiter) + kCrLf));
    notify(BeforeExport);

    QByteArray mem;
    QByteArray batch;
    int written = 0;
    while (!Dataset->Eof()) {
        QStringList values;
        for (int i = 0; i < Dataset->FieldCount(); ++i) {
            qd::fb::DsField& field = Dataset->Fields(i);
            try {
                values << p_FieldText(field, mem);
            } catch (const qd::text::EncodingError&) { // a memo on its way to the side file
                // The memo is encoded again through encoded() only to turn the error into one
                // naming the record and field; that call throws, so the rethrow below is a
                // fallback.
                encoded(field.AsString(), written + 1, field.FieldName());
                throw;
            }
        }
        const QString line = p_JoinLine(values, Delimiter) + kCrLf;
        try {
            // The line is encoded whole first; on failure each value is tried alone to find which
            // field holds the bad character.
            batch += qd::text::toWin1250(line);
        } catch (const qd::text::EncodingError&) {
            for (int i = 0; i < values.size(); ++i)
                encoded(values.at(i), written + 1, Dataset->Fields(i).FieldName());
            throw;
        }
        Dataset->Next();
        // Progress is asked after the record is in the batch, with the count before it, e.g. 0 for
        // the first record.
        const bool go = progress(ExportProgress, written, Ftotal);
        ++written;
        // Every 100 records the batch goes to the file and the event loop runs once.
        if (written % 100 == 0) {
            QCoreApplication::processEvents();
            writeBytes(batch);
            batch.clear();
        }
        // A stop keeps the records taken so far: the loop ends, the rest of the batch is written
        // and the file committed.
        if (!go)
            break;
    }
    writeBytes(batch);
    // The side file is written before the text file is committed, and only when some blob had
    // bytes.
    if (!mem.isEmpty())
        writeWhole(p_ChangeExt(TextFile, QStringLiteral("mem")), mem);
    if (!file.commit())
        throw TADBTxtError(QStringLiteral("Soubor %1 nelze zapsat: %2").arg(TextFile, file.errorString()));
    Dataset->EnableControls();
    notify(AfterExport);
}

void TADBTxt::Import()
{
    if (TextFile.isEmpty())
        throw TADBTxtError(QStringLiteral("ADBTxt Error: Please write backup Text file name."));
    if (!Dataset)
        throw TADBTxtError(QStringLiteral("ADBTxt Error : Dataset is not specified"));
    p_Open();
    Dataset->DisableControls();
    // finish runs on success and on every error, so controls come back on and AfterImport fires
    // even when the import throws.
    const auto finish = [&] {
        Dataset->EnableControls();
        notify(AfterImport);
        p_Close();
    };
    try {
        Source src;
        src.load(TextFile, Delimiter, *Dataset);
        Ftotal = src.headerCount;
        notify(BeforeImport);
        const int count = static_cast<int>(src.dataLines.size());
        bool stopped = false;
        for (int i = 0; i < count; ++i) {
            try {
                src.checkLine(i);
                const QStringList parts = p_SplitLine(src.dataLines.at(i), Delimiter);
                Dataset->Append();
                qsizetype pos = src.offsets[static_cast<size_t>(i)];
                for (int f = 0; f < parts.size() && f < Dataset->FieldCount(); ++f) {
                    qd::fb::DsField& field = Dataset->Fields(f);
                    if (field.IsBlob()) {
                        // A length of 0 or less leaves the field unset and moves pos by nothing,
                        // matching the offsets Source computed.
                        const int n = parts.at(f).toInt();
                        if (n > 0) {
                            setBlob(field, src.blob(pos, n, i + 1, field.FieldName()));
                            pos += n;
                        }
                        continue;
                    }
                    // Blank means null for every type except String, which keeps an empty string.
                    const TADBTxtConverted c = p_ConvertPart(field.DataType(), parts.at(f), TextForms,
                        field.DataType() != qd::fb::FieldType::String);
                    if (!c.value)
                        throw TADBTxtError(c.error);
                    field.SetValue(*c.value);
                }
                Dataset->Post();
            } catch (const std::exception& e) {
                // A half-filled record is cancelled before the error is reported or rethrown.
                if (isInsertOrEdit(*Dataset))
                    Dataset->Cancel();
                // Without SilentImport the first bad record ends the import; with it, ImportError
                // may answer Abort, and without a handler the record is skipped.
                if (!SilentImport)
                    throw;
                if (ImportError) {
                    TADBTxtErrorResponse response = ADBTxtIgnore;
                    ImportError(this, qd::exceptionText(e), i, response);
                    if (response == ADBTxtAbort) {
                        stopped = true;
                        break;
                    }
                }
            }
            notify(OnAddRecord);
            // Progress also runs after a skipped record; the total here is the number of lines
            // read, not the header's count.
            if (!progress(ImportProgress, i, count)) {
                stopped = true;
                break;
            }
        }
        const QString mismatch = src.countMismatch();
        // The count mismatch is reported only when the whole file was walked; in silent mode it
        // goes to ImportError with the line count as position.
        if (!stopped && !mismatch.isEmpty()) {
            if (!SilentImport)
                throw TADBTxtError(mismatch);
            if (ImportError) {
                TADBTxtErrorResponse response = ADBTxtIgnore;
                ImportError(this, mismatch, count, response);
            }
        }
    } catch (const std::exception&) {
        finish();
        throw;
    }
    finish();
}

void TADBTxt::Import(const QString& pImportCommaLinesNo, QString& pErrorCommaLinesNo)
{
    if (TextFile.isEmpty())
        throw TADBTxtError(QStringLiteral("Chyba: Není zadán název importního souboru!"));
    if (!Dataset)
        throw TADBTxtError(QStringLiteral("Chyba: Není určen datový zdroj!"));
    // Entries name the wanted lines; an empty list means every line.
    const QStringList entries = p_FromCommaText(pImportCommaLinesNo);
    QStringList errors;
    p_Open();
    Dataset->DisableControls();
    const auto finish = [&] {
        // The collected errors are handed back as comma text even when the import throws.
        pErrorCommaLinesNo = p_ToCommaText(errors);
        Dataset->EnableControls();
        notify(AfterImport);
        p_Close();
    };
    try {
        Source src;
        src.load(TextFile, Delimiter, *Dataset);
        notify(BeforeImport);
        const int count = static_cast<int>(src.dataLines.size());
        bool stopped = false;
        if (entries.isEmpty()) {
            for (int i = 0; i < count; ++i) {
                // Without a list the line index is also the count read before it.
                const bool go = p_ImportLine(src, i, i, errors);
                notify(OnAddRecord);
                if (!go || !progress(ImportProgress, i, count)) {
                    stopped = true;
                    break;
                }
            }
        } else {
            int previous = 0;
            for (int k = 0; k < entries.size(); ++k) {
                const int lineNo = p_LineNoOf(entries.at(k));
                // The entries walk the file forwards; a number that does not
                // rise, or lies beyond the file, ends the list.
                if (lineNo <= previous || lineNo > count)
                    break;
                previous = lineNo;
                const bool go = p_ImportLine(src, lineNo - 1, k, errors);
                notify(OnAddRecord);
                if (!go || !progress(ImportProgress, k, static_cast<int>(entries.size()))) {
                    stopped = true;
                    break;
                }
            }
        }
        // Without a number in front, the entry ends a list that is passed
        // back, after the lines before it.
        const QString mismatch = src.countMismatch();
        // Here the mismatch also joins the error list, so a silent caller sees it.
        if (!stopped && !mismatch.isEmpty()) {
            errors << mismatch;
            if (!SilentImport)
                throw TADBTxtError(mismatch);
            if (ImportError) {
                TADBTxtErrorResponse response = ADBTxtIgnore;
                ImportError(this, mismatch, count, response);
            }
        }
    } catch (const std::exception&) {
        finish();
        throw;
    }
    finish();
}

bool TADBTxt::p_ImportLine(const Source& pSrc, qsizetype pIndex, int pReadBefore, QStringList& pErrors)
{
    qd::fb::DataSet& ds = *Dataset;
    // The 1-based line number used in messages and in the error list.
    const int pLineNo = static_cast<int>(pIndex) + 1;
    const QStringList parts = p_SplitLine(pSrc.dataLines.at(pIndex), Delimiter);
    const auto hasField = [&](const QString& name) { return ds.FindField(name) != nullptr; };
    QString errorText;
    bool posted = false;
    // Only a post the engine refused gets the retry: after a value that did
    // not convert the later fields are still unassigned, and posting the
    // record again would store half of it.
    bool engineRefusedPost = false;
    try {
        pSrc.checkLine(pIndex);
        ds.Append();
        qsizetype pos = pSrc.offsets[static_cast<size_t>(pIndex)];
        for (int f = 0; f < parts.size() && f < ds.FieldCount(); ++f) {
            qd::fb::DsField& field = ds.Fields(f);
            const QString& part = parts.at(f);
            if (field.IsBlob()) {
                const int n = part.toInt();
                if (n > 0) {
                    setBlob(field, pSrc.blob(pos, n, pLineNo, field.FieldName()));
                    pos += n;
                }
                continue;
            }
            // Unlike the plain Import, a blank part is null for String fields too.
            const TADBTxtConverted c = p_ConvertPart(field.DataType(), part, TextForms, true);
            if (c.value) {
                field.SetValue(*c.value);
                continue;
            }
            // A part that doesn't convert falls back to the field's fixed value if it has one,
            // e.g. PORADCIS becomes 1; otherwise the record fails.
            const auto repaired = p_ConversionRepair(field.FieldName());
            if (!repaired)
                throw TADBTxtError(
                    QStringLiteral("Údaj: %1, Hodnota: %2, Chyba: %3").arg(field.FieldName(), part, c.error));
            field.SetValue(*repaired);
        }
        // TAJNE is forced to 0 or 1 before posting: null or any other value, e.g. 2 or text,
        // becomes 0.
        if (auto* tajne = ds.FindField(QStringLiteral("TAJNE"))) {
            if (tajne->IsNull()) {
                tajne->SetValue(QVariant(0));
            } else {
                bool ok = false;
                const int v = tajne->Value().toInt(&ok);
                if (!ok || (v != 0 && v != 1))
                    tajne->SetValue(QVariant(0));
            }
        }
        try {
            ds.Post();
            posted = true;
        } catch (const qd::fb::FbError& e) {
            // An engine error with a nonzero GDS code counts as a refused post; any other failure
            // skips the repair.
            engineRefusedPost = e.gdsCode() != 0;
            throw;
        }
    } catch (const std::exception& e) {
        errorText = qd::exceptionText(e);
    }

    if (!posted && engineRefusedPost) {
        // The repair is chosen from the message without its quoted values, then one field is set
        // and the record posted once more; a second failure replaces the error text.
        const TADBTxtRepair repair = p_RepairFor(repairWordsOf(errorText), hasField);
        if (repair != TADBTxtRepair::None) {
            try {
                const auto set = [&](const char* name, const QVariant& v) {
                    ds.FieldByName(QString::fromLatin1(name)).SetValue(v);
                };
                switch (repair) {
                case TADBTxtRepair::TajneZero:
                    set("TAJNE", QVariant(0));
                    break;
                case TADBTxtRepair::ClearZpracovani:
                    set("ZPRACOVANI", QVariant());
                    break;
                case TADBTxtRepair::ClearIdSubz:
                    set("ID_SUBZ", QVariant());
                    break;
                case TADBTxtRepair::ClearKodOkec:
                    set("KOD_OKEC", QVariant());
                    break;
                case TADBTxtRepair::PoradcisOne:
                    set("PORADCIS", QVariant(1));
                    break;
                case TADBTxtRepair::Nuts5Default:
                    // NUTS5 gets its default only when empty, and VRAK_CISDOKL is cleared only
                    // when filled.
                    if (ds.FieldByName(QStringLiteral("NUTS5")).IsNull())
                        set("NUTS5", QVariant(QStringLiteral("000000")));
                    break;
                case TADBTxtRepair::ClearVrakCisdokl:
                    if (!ds.FieldByName(QStringLiteral("VRAK_CISDOKL")).IsNull())
                        set("VRAK_CISDOKL", QVariant());
                    break;
                case TADBTxtRepair::None:
                    break;
                }
                ds.Post();
                posted = true;
            } catch (const std::exception& e) {
                errorText = qd::exceptionText(e);
            }
        }
    }
    if (posted)
        return true;

    if (isInsertOrEdit(ds))
        ds.Cancel();
    pErrors << QStringLiteral("%1.").arg(pLineNo) + QLatin1Char(' ')
            + QString(errorText).replace(kCrLf, QStringLiteral(" "));
    if (!SilentImport)
        throw TADBTxtError(errorText);
    if (ImportError) {
        TADBTxtErrorResponse response = ADBTxtIgnore;
        ImportError(this, errorText, pReadBefore, response);
        // Only Abort ends the import; Ignore, the preset answer, goes on with the next line.
        if (response == ADBTxtAbort)
            return false;
    }
    return true;
}
