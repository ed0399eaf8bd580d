#pragma once
// What the DDL script writer knows of a database: plain values read from the
// system tables, and the reader that fills them. The writer (QDextractWriter.h)
// turns these values into text without asking the database anything, so it
// is tested from hand-made catalogues and from real databases alike.
//
// Names are trimmed as read unless a field says otherwise; a NULL number of
// the system tables reads as 0 unless the field is a std::optional. Objects
// are held in the order in which the script writes them.
//
// Firebird 3 objects that the script format has no statement for are not
// read at all: packaged procedures and functions, PSQL functions, database
// and DDL triggers (they have no relation), system roles. Log files of the
// write-ahead log no longer exist on Firebird 3 and are not read either.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace qd::fb {
class Database;
class Transaction;
} // namespace qd::fb

struct TExtractDbInfo {
    QString DatabaseName; // the connection string of the component
    int PageSize = 0;
    int OdsMajor = 0;
    int ConnectionDialect = 3; // the component's SQL dialect setting
    int DatabaseDialect = 3; // the database's own SQL dialect
    QString CharacterSet; // default character set, empty when none
};

// RDB$FILES: secondary files and shadows.
struct TExtractFile {
    QString Name;
    int Flags = 0;
    int Length = 0;
    int Sequence = 0;
    int Start = 0;
    int ShadowNumber = 0;
};

struct TExtractBlobFilter {
    QString Name;
    int InputSubType = 0;
    int OutputSubType = 0;
    QString EntryPoint;
    QString ModuleName;
};

// The type attributes shared by domains, function arguments and procedure
// parameters (RDB$FIELDS and the like).
struct TExtractFieldType {
    int FieldType = 0;
    int SubType = 0;
    int Scale = 0;
    int Length = 0;
    std::optional<int> CharacterLength;
    std::optional<int> Precision;
    int SegmentLength = 0;
    std::optional<int> CharacterSetId;
    std::optional<int> CollationId;
};

struct TExtractFunctionArgument {
    int Position = 0;
    int Mechanism = 0;
    TExtractFieldType Type;
};

struct TExtractFunction {
    QString Name;
    QString EntryPoint;
    QString ModuleName;
    int ReturnArgument = 0;
    std::vector<TExtractFunctionArgument> Arguments; // by position
};

struct TExtractDimension {
    int Dimension = 0;
    QString LowerBound;
    QString UpperBound;
};

struct TExtractDomain {
    QString Name;
    std::optional<int> SystemFlag;
    TExtractFieldType Type;
    bool HasDimensions = false; // RDB$DIMENSIONS not NULL
    std::optional<QString> DefaultSource;
    std::optional<QString> ValidationSource;
    int NullFlag = 0;
};

struct TExtractColumn {
    QString Name;
    QString DomainName; // RDB$FIELD_SOURCE
    TExtractFieldType Type; // the domain's attributes (collation: the domain's)
    bool HasDimensions = false;
    bool Computed = false; // RDB$COMPUTED_BLR not NULL
    std::optional<QString> ComputedSource;
    // The expression reads another object than its own table (another table
    // or view, a procedure, a generator, a function), which may not exist yet
    // when the table is created.
    bool ComputedReadsOthers = false;
    std::optional<QString> DefaultSource; // the column's own
    int NullFlag = 0; // the column's own
    int DomainNullFlag = 0; // its domain's NOT NULL
    std::optional<int> CollationId; // the column's own
    QStringList NotNullConstraints; // names of its NOT NULL constraints
};

struct TExtractKey {
    QString Name;
    QString Type; // "PRIMARY KEY" or "UNIQUE"
    QString IndexName;
    bool Descending = false; // RDB$INDEX_TYPE 1 of its index
};

struct TExtractTable {
    QString Name;
    QString Owner;
    int SystemFlag = 0;
    std::optional<QString> ExternalFile;
    std::vector<TExtractColumn> Columns; // by position, then name
    std::vector<TExtractKey> Keys; // by constraint name
};

struct TExtractIndex {
    QString Relation;
    QString Name;
    int UniqueFlag = 0;
    int IndexType = 0;
    int SegmentCount = 0;
    std::optional<QString> ExpressionSource; // untrimmed
    bool Inactive = false; // RDB$INDEX_INACTIVE 1
};

struct TExtractForeignKey {
    QString Relation;
    QString Name;
    QString IndexName;
    QString ReferencedRelation;
    QString ReferencedIndexName;
    std::optional<QString> UpdateRule;
    std::optional<QString> DeleteRule;
    bool Descending = false; // RDB$INDEX_TYPE 1 of its index
};

struct TExtractGenerator {
    QString Name;
    qint64 InitialValue = 0; // START WITH
    int Increment = 1;
};

struct TExtractView {
    QString RawName; // as stored, with the padding blanks
    QString Name;
    QString Owner;
    std::optional<QString> Source;
    QStringList Columns; // by position
    QStringList ReadsViews; // the views its query reads (RDB$DEPENDENCIES)
};

struct TExtractCheck {
    QString Relation;
    QString Name; // the constraint
    QString TriggerName;
    std::optional<QString> Source;
};

struct TExtractException {
    QString Name;
    // As stored: the column has no character set, so the bytes are those of
    // the connection that created the exception, whatever this one's is.
    QByteArray Message;
};

struct TExtractParameter {
    QString Name;
    TExtractFieldType Type; // of RDB$FIELD_SOURCE, collation included
    QString FieldSource; // the domain, or the server's RDB$n field
    bool TypeOf = false; // RDB$PARAMETER_MECHANISM 1: TYPE OF
    QString RelationName; // TYPE OF COLUMN RelationName.FieldName
    QString FieldName;
    std::optional<int> CollationId; // the parameter's own COLLATE
    int NullFlag = 0; // the parameter's own NOT NULL
    std::optional<QString> DefaultSource; // "= 7", "DEFAULT 'x'"
};

struct TExtractProcedure {
    QString Name;
    QString Owner;
    std::optional<QString> Source;
    std::vector<TExtractParameter> Inputs;
    std::vector<TExtractParameter> Outputs;
};

// Triggers of tables and views that the user wrote: the engine's own
// triggers (of checks, of views WITH CHECK OPTION) are not read.
struct TExtractTrigger {
    QString Relation;
    QString Name;
    int Type = 0;
    int Sequence = 0;
    std::optional<int> Inactive;
    int Flags = 0;
    std::optional<QString> Source;
};

struct TExtractRole {
    QString Name;
    QString Owner;
};

// One row of RDB$USER_PRIVILEGES; the owners' own privileges on their
// tables and views, which the script never grants, are not read.
struct TExtractPrivilege {
    QString User;
    std::optional<int> GrantOption;
    std::optional<QString> FieldName;
    int UserType = 0;
    QString Privilege;
    QString RelationName;
    int ObjectType = 0;
};

// A description (RDB$DESCRIPTION) of an object. Kind is the object keyword
// of COMMENT ON ("DATABASE", "DOMAIN", "TABLE", "VIEW", "COLUMN",
// "PROCEDURE", "PARAMETER", "TRIGGER", "EXCEPTION", "SEQUENCE", "INDEX",
// "ROLE", "EXTERNAL FUNCTION", "FILTER"); Name is empty for the database;
// SubName is the column or parameter of Name.
struct TExtractDescription {
    QString Kind;
    QString Name;
    QString SubName;
    QString Text;
};

struct TExtractCharacterSet {
    QString Name;
    QString DefaultCollation;
    int BytesPerCharacter = 1;
};

// The rows of one table for INSERT statements. Values are QVariant: integers
// as qint64 (with the column's scale), floats as double, text as QString,
// or as QByteArray (the bytes in the column's character set) for OCTETS and
// for text that a script cannot carry as it is; times and timestamps as
// their text with four decimals of a second (QTime and QDateTime are taken
// too), QDate, bool; a null QVariant is NULL. Blob and array columns hold no
// value.
struct TExtractDataColumn {
    QString Name;
    int SqlType = 0; // without the null bit
    int Scale = 0;
};

struct TExtractTableData {
    QString Table;
    std::vector<TExtractDataColumn> Columns;
    std::vector<std::vector<QVariant>> Rows;
};

struct TExtractCatalog {
    TExtractDbInfo Info;
    std::vector<TExtractFile> Files;
    std::vector<TExtractBlobFilter> BlobFilters;
    std::vector<TExtractFunction> Functions;
    std::vector<TExtractDomain> Domains; // every user field, also RDB$n ones
    QHash<QString, std::vector<TExtractDimension>> Dimensions; // by field name
    std::vector<TExtractTable> Tables;
    QHash<QString, QStringList> IndexSegments; // by index name
    std::vector<TExtractIndex> Indexes; // backing no constraint
    std::vector<TExtractForeignKey> ForeignKeys;
    std::vector<TExtractGenerator> Generators;
    std::vector<TExtractView> Views; // by relation id; written after the views they read
    std::vector<TExtractCheck> Checks;
    std::vector<TExtractException> Exceptions;
    std::vector<TExtractProcedure> Procedures;
    std::vector<TExtractTrigger> Triggers;
    std::vector<TExtractRole> Roles;
    // Relations with an SQL$ security class (the objects whose grants are
    // written) with their owners.
    QStringList GrantRelations;
    QHash<QString, QString> RelationOwners;
    std::vector<TExtractPrivilege> Privileges;
    std::vector<TExtractDescription> Descriptions;
    QHash<int, TExtractCharacterSet> CharacterSets; // by id
    QHash<int, QHash<int, QString>> Collations; // character set id -> collation id -> name
    std::vector<TExtractTableData> Data;
};

// Reads the whole catalogue of pDb on pTr (started when needed by the
// caller). Errors of the database pass.
TExtractCatalog p_ReadExtractCatalog(qd::fb::Database& pDb, qd::fb::Transaction& pTr);

// Reads the rows of one table ("SELECT * FROM" its identifier form; times
// are read as text).
TExtractTableData p_ReadExtractData(
    qd::fb::Database& pDb, qd::fb::Transaction& pTr, const QString& pTable, const QString& pTableIdentifier);
