#pragma once
// Dataset text exchange: writes every record of a dataset into a delimited
// WIN1250 text file (binary and memo contents into a side file ".mem") and
// reads such a file back, whole or only chosen lines, optionally through a
// converter that repairs known data defects of the product database.

#include "all/QDfunc/qdexception.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>

#include <functional>
#include <optional>

namespace qd::fb {
class DataSet;
class DsField;
enum class FieldType;
} // namespace qd::fb

class TADBTxtError : public qd::Exception {
public:
    using qd::Exception::Exception;
};

enum TADBTxtErrorResponse { ADBTxtAbort, ADBTxtIgnore };

using TADBTxtNotifyEvent = std::function<void(QObject* Sender)>;
using TADBTxtProgressEvent
    = std::function<void(QObject* Sender, int AProgress, int TotalCount, bool& StopIt)>;
using TADBTxtImportErrorEvent
    = std::function<void(QObject* Sender, const QString& Mess, int RecNo, TADBTxtErrorResponse& Response)>;

// How values look in the text file: the locale's decimal separator and date
// order, always with a four-digit year so nothing is lost on the way back.
struct TADBTxtTextForms {
    QLocale locale;
    QString dateFormat;
    QString timeFormat = QStringLiteral("HH:mm:ss");

    static TADBTxtTextForms fromLocale(const QLocale& locale);
    QString formatDate(const QDate& d) const;
    QString formatTime(const QTime& t) const;
    QString formatDateTime(const QDateTime& dt) const;
    std::optional<QDate> parseDate(const QString& s) const;
    std::optional<QTime> parseTime(const QString& s) const;
    std::optional<QDateTime> parseDateTime(const QString& s) const;
};

// The value a text part gives a field of the type: an invalid QVariant for
// NULL; no value and an error text when the part is no value of that type.
// Numbers with a scale keep their digits as text so nothing is rounded.
struct TADBTxtConverted {
    std::optional<QVariant> value;
    QString error;
};
TADBTxtConverted p_ConvertPart(
    qd::fb::FieldType pType, const QString& pPart, const TADBTxtTextForms& pForms, bool pBlankIsNull);

// The repair tried once after a record failed, chosen by the error text; the
// first matching rule is the only one.
enum class TADBTxtRepair {
    None,
    TajneZero,
    ClearZpracovani,
    ClearIdSubz,
    ClearKodOkec,
    PoradcisOne,
    Nuts5Default,
    ClearVrakCisdokl
};
TADBTxtRepair p_RepairFor(const QString& pErrorText, const std::function<bool(const QString&)>& pHasField);

// The repair of a field whose part did not convert: TAJNE 0, ZPRACOVANI and
// ID_SUBZ NULL, PORADCIS 1; nothing for any other field.
std::optional<QVariant> p_ConversionRepair(const QString& pFieldName);

class TADBTxt : public QObject {
    Q_OBJECT
public:
    explicit TADBTxt(QObject* AOwner = nullptr);
    ~TADBTxt() override;

    qd::fb::DataSet* Dataset = nullptr;
    QString TextFile;
    QChar Delimiter = QChar(9);
    bool SilentImport = true;
    int TotalRecord() const { return Ftotal; }
    // How dates and numbers are written; the default locale's unless set.
    TADBTxtTextForms TextForms;

    TADBTxtNotifyEvent BeforeOpenTable, AfterOpenTable, BeforeCloseTable, AfterCloseTable;
    TADBTxtNotifyEvent BeforeExport, AfterExport, BeforeImport, AfterImport, OnAddRecord;
    // StopIt set by a handler ends the loop after the current record.
    TADBTxtProgressEvent ExportProgress, ImportProgress;
    // Response starts as ADBTxtIgnore.
    TADBTxtImportErrorEvent ImportError;

    void Export();
    void Import();
    void Import(const QString& pImportCommaLinesNo, QString& pErrorCommaLinesNo);

private:
    struct Source;
    void p_WriteToFile();
    bool p_ImportLine(const Source& pSrc, qsizetype pIndex, int pReadBefore, QStringList& pErrors);
    QString p_FieldText(qd::fb::DsField& pField, QByteArray& pMem) const;
    void p_Open();
    void p_Close();
    void notify(const TADBTxtNotifyEvent& e);
    bool progress(const TADBTxtProgressEvent& e, int pDone, int pTotal);

    int Ftotal = 0;
    bool Fstop = false;
};
