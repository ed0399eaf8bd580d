#pragma once
// The DDL script writer proper: turns a catalogue (QDextractCatalog.h) into
// the entries of a script, section by section, without any database access.
// An entry is one string; some hold CR LF line breaks of their own, some are
// empty; written out, every entry is followed by CR LF.
//
// Deliberate departures from the historical script, each because the old
// form broke the rebuild of a database:
// - the procedure shells of a whole-database script come before the views
//   (a view may select from a procedure); the bodies keep their place;
// - the shell of a procedure with output parameters suspends (a view over
//   it must find it selectable);
// - a column's own collation wins over its domain's, and a column on a
//   domain repeats no collation of the domain;
// - a text column of character set NONE says so when the database's default
//   character set is another one;
// - BOOLEAN (type 23) has its name, a plain BIGINT (type 16) is "BIGINT";
// - every name read from the catalogue goes through FormatIdentifier, also
//   trigger, external-function, filter and referenced-table names, and a
//   quote inside a quoted name is doubled;
// - data values are written in the C locale (numbers), ISO form (dates and
//   times), VARCHAR values untrimmed, CHAR values without their padding.

#include "database/QDextractCatalog.h"
#include "platform/firebird/fbidentifier.h"

#include <QString>
#include <QStringList>

#include <initializer_list>

enum TExtractObjectTypes {
    eoDatabase,
    eoDomain,
    eoTable,
    eoView,
    eoProcedure,
    eoFunction,
    eoGenerator,
    eoException,
    eoBLOBFilter,
    eoRole,
    eoTrigger,
    eoForeign,
    eoIndexes,
    eoChecks,
    eoData
};

enum TExtractType {
    etDomain,
    etTable,
    etRole,
    etTrigger,
    etForeign,
    etIndex,
    etData,
    etGrant,
    etCheck,
    etAlterProc
};

// A set of TExtractType.
class TExtractTypes {
public:
    TExtractTypes() = default;
    TExtractTypes(std::initializer_list<TExtractType> types)
    {
        for (TExtractType t : types)
            bits_ |= 1u << t;
    }
    bool contains(TExtractType t) const { return (bits_ & (1u << t)) != 0; }

private:
    unsigned bits_ = 0;
};

// The text between single quotes with inner quotes doubled.
QString p_QuotedLiteral(const QString& pText);
// "BEFORE INSERT", "AFTER INSERT OR UPDATE OR DELETE", "ON CONNECT", ...
QString p_TriggerTypeText(int pTriggerType);

class TDdlWriter {
public:
    explicit TDdlWriter(const TExtractCatalog& pCatalog);

    // The entries written so far.
    const QStringList& Items() const { return items_; }
    QStringList& Items() { return items_; }

    // ExtractObject's work for one object type (the catalogue already read).
    void Extract(TExtractObjectTypes pObjectType, const QString& pObjectName, const TExtractTypes& pTypes);

    QString FormatIdentifier(const QString& pName) const;
    QString GetFieldType(int pFieldType, int pFieldSubType, int pFieldScale, int pFieldSize, int pFieldPrec,
        int pFieldLen) const;
    QString GetCharacterSets(int pCharSetId, int pCollation, bool pCollateOnly) const;
    QString GetArrayField(const QString& pFieldName) const;

    // Sections (mode 1: the objects of the table pName; else the one object).
    void WriteDatabase();
    void WriteDatabaseHeader();
    void WriteBlobFilters(const QString& pName);
    void WriteExternalFunctions(const QString& pName);
    void WriteDomains(const QString& pName, bool pOfTable);
    void WriteAllTables();
    void WriteTable(const QString& pName);
    void WriteIndexes(const QString& pName, int pMode);
    void WriteForeignKeys(const QString& pName, int pMode);
    void WriteGenerators(const QString& pName);
    void WriteViews(const QString& pName);
    void WriteChecks(const QString& pName, int pMode);
    void WriteExceptions(const QString& pName);
    void WriteProcedures(const QString& pName, bool pAlterOnly);
    void WriteTriggers(const QString& pName, int pMode);
    void WriteRoles(const QString& pName);
    void WriteGrants();
    void WriteObjectGrants(const QString& pName, const QString& pTerminator);
    void WriteRoleMemberships(const QString& pTerminator);
    void WriteData(const TExtractTableData& pData);

private:
    // The two passes of the procedure section, apart so that a whole script
    // can put the views between them.
    bool WriteProcedureShells(const QString& pName);
    void WriteProcedureBodies(const QString& pName, bool pAlterOnly);
    void WriteProcedureParameters(const TExtractProcedure& pProcedure);
    QString IndexColumns(const QString& pIndexName) const;
    QString TypeName(int pFieldType) const;
    QString BlobSubType(int pSubType) const;
    QString ColumnTypeText(const TExtractColumn& pColumn) const;
    QString DomainTypeText(const TExtractDomain& pDomain) const;
    QString ParameterTypeText(const TExtractFieldType& pType) const;
    QString ArgumentTypeText(const TExtractFieldType& pType) const;
    QString ScaledIntegerType(const TExtractFieldType& pType, bool pNumericForm) const;
    QString GranteeText(const QString& pUser, int pUserType) const;
    QString DataValue(const TExtractDataColumn& pColumn, const QVariant& pValue) const;

    const TExtractCatalog& cat_;
    QStringList items_;
};
