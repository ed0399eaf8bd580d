#include "database/ADBTxt.h"

#include "database/ADBTxtFormat.h"
#include "platform/firebird/fbdataset.h"
#include "platform/text/qdtext.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

QString errorTextOf(const std::exception& e)
{
    if (const auto* fb = dynamic_cast<const qd::fb::FbError*>(&e))
        return fb->message();
    if (const auto* qe = dynamic_cast<const qd::Exception*>(&e))
        return qe->message();
    return QString::fromUtf8(e.what());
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
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        throw TADBTxtError(QStringLiteral("Soubor %1 nelze zapsat: %2").arg(path, f.errorString()));
}

QChar decimalOf(const QLocale& locale)
{
    const QString d = locale.decimalPoint();
    return d.isEmpty() ? QLatin1Char('.') : d.at(0);
}

// Memo contents travel in the side file in the code page of the text file;
// binary contents as they are.
QByteArray blobBytes(const qd::fb::DsField& field)
{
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
    f.locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    QString date = locale.dateFormat(QLocale::ShortFormat);
    if (!date.contains(QLatin1String("yyyy")))
        date.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    f.dateFormat = date;
    return f;
}

QString TADBTxtTextForms::formatDate(const QDate& d) const { return d.toString(dateFormat); }

QString TADBTxtTextForms::formatTime(const QTime& t) const
{
    return t.toString(t.msec() ? timeFormat + QStringLiteral(".zzz") : timeFormat);
}

QString TADBTxtTextForms::formatDateTime(const QDateTime& dt) const
{
    return formatDate(dt.date()) + QLatin1Char(' ') + formatTime(dt.time());
}

std::optional<QDate> TADBTxtTextForms::parseDate(const QString& s) const
{
    const QString t = s.trimmed();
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
    if (part.isEmpty() && pBlankIsNull) {
        r.value = QVariant();
        return r;
    }
    bool ok = false;
    switch (pType) {
    case FieldType::SmallInt:
    case FieldType::Integer: {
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
        r.value = QVariant(pPart);
        return r;
    }
}

TADBTxtRepair p_RepairFor(const QString& pErrorText, const std::function<bool(const QString&)>& pHasField)
{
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
    if (has("IDX_SUB_PRO") && pHasField(QStringLiteral("NUTS5")))
        return TADBTxtRepair::Nuts5Default;
    if (has("FK_ODPEVI_VRAK") && pHasField(QStringLiteral("VRAK_CISDOKL")))
        return TADBTxtRepair::ClearVrakCisdokl;
    return TADBTxtRepair::None;
}

std::optional<QVariant> p_ConversionRepair(const QString& pFieldName)
{
    const QString name = pFieldName.toUpper();
    if (name == QLatin1String("TAJNE"))
        return QVariant(0);
    if (name == QLatin1String("ZPRACOVANI") || name == QLatin1String("ID_SUBZ"))
        return QVariant();
    if (name == QLatin1String("PORADCIS"))
        return QVariant(1);
    return std::nullopt;
}

// The loaded file: its records and, for each data line, where its binary
// contents start in the side file. The offsets come from every line in
// order, so a line that is skipped or fails never shifts the contents of the
// lines after it.
struct TADBTxt::Source {
    QStringList dataLines;
    int headerCount = 0;
    QByteArray mem;
    std::vector<qsizetype> offsets;

    void load(const QString& textFile, QChar delimiter, qd::fb::DataSet& ds)
    {
        const QStringList records = p_SplitRecords(qd::text::fromWin1250(readWhole(textFile)));
        if (!records.isEmpty()) {
            headerCount = p_SplitLine(records.first(), delimiter).value(0).toInt();
            dataLines = records.mid(1);
        }
        const QString memFile = p_ChangeExt(textFile, QStringLiteral("mem"));
        if (QFile::exists(memFile))
            mem = readWhole(memFile);
        qsizetype pos = 0;
        for (const QString& line : dataLines) {
            offsets.push_back(pos);
            const QStringList parts = p_SplitLine(line, delimiter);
            for (int i = 0; i < parts.size() && i < ds.FieldCount(); ++i)
                if (ds.Fields(i).IsBlob())
                    pos += std::max(0, parts.at(i).toInt());
        }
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
    if (e)
        e(this);
}

bool TADBTxt::progress(const TADBTxtProgressEvent& e, int pDone, int pTotal)
{
    if (e)
        e(this, pDone, pTotal, Fstop);
    return !Fstop;
}

void TADBTxt::p_Open()
{
    Fstop = false;
    notify(BeforeOpenTable);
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
    if (pField.IsBlob()) {
        const QByteArray bytes = blobBytes(pField);
        pMem += bytes;
        return QString::number(bytes.size());
    }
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
        if (Dataset->ControlsDisabled())
            Dataset->EnableControls();
        p_Close();
        throw;
    }
    p_Close();
}

void TADBTxt::p_WriteToFile()
{
    QFile file(TextFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw TADBTxtError(QStringLiteral("Soubor %1 nelze vytvořit: %2").arg(TextFile, file.errorString()));
    const auto writeText = [&](const QString& text) {
        const QByteArray bytes = qd::text::toWin1250(text);
        if (file.write(bytes) != bytes.size())
            throw TADBTxtError(
                QStringLiteral("Soubor %1 nelze zapsat: %2").arg(TextFile, file.errorString()));
    };

    Dataset->First();
    Dataset->DisableControls();
    Ftotal = Dataset->RecordCount();
    writeText(p_JoinLine({ QString::number(Ftotal) }, Delimiter) + kCrLf);
    notify(BeforeExport);

    QByteArray mem;
    QString batch;
    int written = 0;
    while (!Dataset->Eof()) {
        QStringList values;
        for (int i = 0; i < Dataset->FieldCount(); ++i)
            values << p_FieldText(Dataset->Fields(i), mem);
        batch += p_JoinLine(values, Delimiter) + kCrLf;
        Dataset->Next();
        const bool go = progress(ExportProgress, written, Ftotal);
        ++written;
        if (written % 100 == 0) {
            QCoreApplication::processEvents();
            writeText(batch);
            batch.clear();
        }
        if (!go)
            break;
    }
    writeText(batch);
    if (!file.flush())
        throw TADBTxtError(QStringLiteral("Soubor %1 nelze zapsat: %2").arg(TextFile, file.errorString()));
    file.close();
    if (!mem.isEmpty())
        writeWhole(p_ChangeExt(TextFile, QStringLiteral("mem")), mem);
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
        for (int i = 0; i < count; ++i) {
            try {
                const QStringList parts = p_SplitLine(src.dataLines.at(i), Delimiter);
                Dataset->Append();
                qsizetype pos = src.offsets[static_cast<size_t>(i)];
                for (int f = 0; f < parts.size() && f < Dataset->FieldCount(); ++f) {
                    qd::fb::DsField& field = Dataset->Fields(f);
                    if (field.IsBlob()) {
                        const int n = parts.at(f).toInt();
                        if (n > 0) {
                            setBlob(field, src.mem.mid(pos, n));
                            pos += n;
                        }
                        continue;
                    }
                    const TADBTxtConverted c = p_ConvertPart(field.DataType(), parts.at(f), TextForms,
                        field.DataType() != qd::fb::FieldType::String);
                    if (!c.value)
                        throw TADBTxtError(c.error);
                    field.SetValue(*c.value);
                }
                Dataset->Post();
            } catch (const std::exception& e) {
                if (isInsertOrEdit(*Dataset))
                    Dataset->Cancel();
                if (!SilentImport)
                    throw;
                if (ImportError) {
                    TADBTxtErrorResponse response = ADBTxtIgnore;
                    ImportError(this, errorTextOf(e), i, response);
                    if (response == ADBTxtAbort)
                        break;
                }
            }
            notify(OnAddRecord);
            if (!progress(ImportProgress, i, count))
                break;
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
    const QStringList entries = p_FromCommaText(pImportCommaLinesNo);
    QStringList errors;
    p_Open();
    Dataset->DisableControls();
    const auto finish = [&] {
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
        if (entries.isEmpty()) {
            for (int i = 0; i < count; ++i) {
                const bool go = p_ImportLine(
                    src.dataLines.at(i), i + 1, i, src.offsets[static_cast<size_t>(i)], src.mem, errors);
                notify(OnAddRecord);
                if (!go || !progress(ImportProgress, i, count))
                    break;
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
                const bool go = p_ImportLine(src.dataLines.at(lineNo - 1), lineNo, k,
                    src.offsets[static_cast<size_t>(lineNo - 1)], src.mem, errors);
                notify(OnAddRecord);
                if (!go || !progress(ImportProgress, k, static_cast<int>(entries.size())))
                    break;
            }
        }
    } catch (const std::exception&) {
        finish();
        throw;
    }
    finish();
}

bool TADBTxt::p_ImportLine(const QString& pLine, int pLineNo, int pReadBefore, qsizetype pBlobOffset,
    const QByteArray& pMem, QStringList& pErrors)
{
    qd::fb::DataSet& ds = *Dataset;
    const QStringList parts = p_SplitLine(pLine, Delimiter);
    const auto hasField = [&](const QString& name) { return ds.FindField(name) != nullptr; };
    QString errorText;
    bool posted = false;
    try {
        ds.Append();
        qsizetype pos = pBlobOffset;
        for (int f = 0; f < parts.size() && f < ds.FieldCount(); ++f) {
            qd::fb::DsField& field = ds.Fields(f);
            const QString& part = parts.at(f);
            if (field.IsBlob()) {
                const int n = part.toInt();
                if (n > 0) {
                    setBlob(field, pMem.mid(pos, n));
                    pos += n;
                }
                continue;
            }
            const TADBTxtConverted c = p_ConvertPart(field.DataType(), part, TextForms, true);
            if (c.value) {
                field.SetValue(*c.value);
                continue;
            }
            const auto repaired = p_ConversionRepair(field.FieldName());
            if (!repaired)
                throw TADBTxtError(
                    QStringLiteral("Údaj: %1, Hodnota: %2, Chyba: %3").arg(field.FieldName(), part, c.error));
            field.SetValue(*repaired);
        }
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
        ds.Post();
        posted = true;
    } catch (const std::exception& e) {
        errorText = errorTextOf(e);
    }

    if (!posted) {
        const TADBTxtRepair repair = p_RepairFor(errorText, hasField);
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
                errorText = errorTextOf(e);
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
        if (response == ADBTxtAbort)
            return false;
    }
    return true;
}
