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
//   times, with all four decimals of a second), VARCHAR values untrimmed,
//   CHAR values without their padding; OCTETS text and any text that a
//   script cannot carry as it is (control characters, bytes that are no
//   text in the column's character set) as a hexadecimal literal x'...'.
//
// And in a whole-database script, so that the script re-creates the
// database it was written from:
// - a computed column that reads another object than its own table is
//   created with a placeholder expression and gets its own once everything
//   exists; a computed column keeps its declared type;
// - a key keeps the name and direction of its index (USING INDEX);
// - views come after the views they read;
// - procedure parameters are written as stored: domain, TYPE OF, TYPE OF
//   COLUMN, NOT NULL, collation and default; a text blob has its sub-type
//   before its character set; NONE is named for domains as for columns;
// - sequences keep START WITH and INCREMENT, inactive indexes are
//   deactivated, descriptions are written (COMMENT ON);
// - the engine's own triggers (of checks and of views WITH CHECK OPTION)
//   are not written;
// - grantees are written in identifier form, and a role granted WITH ADMIN
//   OPTION keeps it.
// The computed expressions, the deactivations and the descriptions stand
// after the triggers, before the roles: in the span the import rebuild
// keeps. Descriptions of roles follow the roles.

#include "database/QDextractCatalog.h"
#include "platform/firebird/fbidentifier.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <vector>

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
// A literal that gives the database pBytes as they are, through a WIN1250
// script and connection (the scripts the writer's text goes to): the text
// the bytes read as in WIN1250 ("ř" created through a UTF-8 connection is
// C5 99, "Ĺ™"), or a hexadecimal literal when a byte has no character there
// ("ň" is C5 88).
QString p_BytesLiteral(const QByteArray& pBytes);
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
    // The whole-database sections after the triggers.
    void WriteComputedColumns();
    void WriteInactiveIndexes();
    void WriteDescriptions(bool pRoles);

    // The views of the catalogue, each after the views it reads (otherwise
    // in the catalogue's order).
    std::vector<const TExtractView*> ViewsInOrder() const;

private:
    // The two passes of the procedure section, apart so that a whole script
    // can put the views between them.
    bool WriteProcedureShells(const QString& pName);
    void WriteProcedureBodies(const QString& pName, bool pAlterOnly);
    void WriteProcedureParameters(const TExtractProcedure& pProcedure);
    void WriteTable(const TExtractTable& pTable);
    QString ParameterText(const TExtractParameter& pParameter) const;
    QString ComputedTypeText(const TExtractColumn& pColumn) const;
    QString CharacterSetText(const TExtractFieldType& pType) const;
    QString CollationName(int pCharSetId, int pCollationId) const;
    QString UsingIndex(const QString& pConstraint, const QString& pIndex, bool pDescending) const;
    QString IndexColumns(const QString& pIndexName) const;
    QString TypeName(int pFieldType) const;
    QString BlobSubType(int pSubType) const;
    QString ColumnTypeText(const TExtractColumn& pColumn) const;
    QString DomainTypeText(const TExtractDomain& pDomain) const;
    QString ArgumentTypeText(const TExtractFieldType& pType) const;
    QString ScaledIntegerType(const TExtractFieldType& pType, bool pNumericForm) const;
    QString GranteeText(const QString& pUser, int pUserType) const;
    QString DataValue(const TExtractDataColumn& pColumn, const QVariant& pValue) const;

    const TExtractCatalog& cat_;
    QStringList items_;
    // Whole-database script: computed columns that read other objects are
    // created with a placeholder expression.
    bool deferComputed_ = false;
    // Lookups built once, so that a schema of thousands of objects is not
    // searched once per object.
    QHash<QString, const TExtractTable*> tables_;
    QHash<QString, const TExtractProcedure*> procedures_;
    QHash<QString, std::vector<const TExtractPrivilege*>> privileges_; // by RDB$RELATION_NAME
};
