#pragma once
// The query component: SQL text as editable lines, parameters by name
// (":NAME") or position, fields by name or position, blobs read and written
// whole. A prepared statement keeps its message buffers, so executing it
// again with new parameter values costs no allocation.

#include "platform/firebird/fbdb.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

namespace Firebird {
class IStatement;
class IResultSet;
class IMessageMetadata;
} // namespace Firebird

namespace qd::fb {

class Query;

// What a column holds, in the terms the grid and the text exchange use.
enum class FieldType {
    Unknown,
    String,   // CHAR, VARCHAR
    SmallInt,
    Integer,
    LargeInt, // BIGINT
    Float,    // FLOAT, DOUBLE PRECISION
    BCD,      // NUMERIC/DECIMAL with a scale
    Date,
    Time,
    DateTime, // TIMESTAMP
    Memo,     // BLOB SUB_TYPE TEXT
    Blob,     // any other blob
    Boolean,
    Array,
};

QString fieldTypeName(FieldType t);

class Field {
public:
    const QString& Name() const { return name_; }
    FieldType Type() const { return type_; }
    int SqlType() const { return sqlType_; } // SQL_TEXT, SQL_VARYING, ... without the null bit
    int SqlSubType() const { return subType_; }
    int Scale() const { return scale_; }
    int Size() const { return length_; } // bytes in the message
    int CharSet() const { return charSet_; }
    const QString& RelationName() const { return relation_; } // "" for expressions
    const QString& SqlName() const { return sqlName_; }       // column name in the relation
    // "RELATION.FIELD" when the server tells both, else "".
    QString FieldOrigin() const;
    int Index() const { return index_; }
    bool IsBlob() const { return type_ == FieldType::Memo || type_ == FieldType::Blob; }

    bool IsNull() const;
    QString AsString() const;      // text blobs read whole; NULL gives ""
    int AsInteger() const;         // NULL gives 0; text is parsed
    qint64 AsInt64() const;
    double AsDouble() const;
    bool AsBoolean() const;
    QDate AsDate() const;
    QTime AsTime() const;
    QDateTime AsDateTime() const;
    QByteArray AsBytes() const;    // raw bytes: blobs whole, text in the connection charset
    QVariant AsVariant() const;    // null QVariant for NULL

private:
    friend class Query;
    const unsigned char* data() const;
    Query* q_ = nullptr;
    int index_ = 0;
    QString name_, relation_, sqlName_;
    FieldType type_ = FieldType::Unknown;
    int sqlType_ = 0, subType_ = 0, scale_ = 0, length_ = 0, charSet_ = 0;
    unsigned offset_ = 0, nullOffset_ = 0;
};

class Param {
public:
    const QString& Name() const { return name_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    void Clear() { kind_ = Kind::Null; }
    void SetNull() { kind_ = Kind::Null; }

    void SetAsString(const QString& v); // throws FbError when the connection charset cannot hold v
    void SetAsInteger(int v) { setInt(v); }
    void SetAsInt64(qint64 v) { setInt(v); }
    void SetAsDouble(double v);
    void SetAsBoolean(bool v);
    void SetAsDate(const QDate& v);
    void SetAsTime(const QTime& v);
    void SetAsDateTime(const QDateTime& v);
    void SetAsBytes(const QByteArray& v); // binary blobs; for text columns the bytes go as they are
    void SetAsVariant(const QVariant& v); // null/invalid QVariant gives NULL

    // The value as it was set (for logs and tests).
    QVariant Value() const;

private:
    friend class Query;
    enum class Kind { Null, Int, Double, Text, Bytes, Date, Time, Timestamp, Bool };
    void setInt(qint64 v)
    {
        kind_ = Kind::Int;
        i_ = v;
    }
    Query* q_ = nullptr;
    QString name_;
    std::vector<unsigned> positions_; // indexes into the statement's input message
    Kind kind_ = Kind::Null;
    qint64 i_ = 0;
    double d_ = 0;
    std::string bytes_;
    QDate date_;
    QTime time_;
};

class Query {
public:
    explicit Query(Database* db = nullptr, Transaction* tr = nullptr);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Database* GetDatabase() const { return db_; }
    void SetDatabase(Database* db);
    // The transaction used; by default the database's default transaction,
    // started on demand.
    Transaction* GetTransaction() const;
    void SetTransaction(Transaction* tr);

    // Edit freely; a change of text is seen at the next Prepare/ExecQuery.
    QStringList SQL;
    // Off: ":" is no parameter marker (PSQL bodies and scripts run as written).
    bool ParamCheck = true;
    // ExecQuery of a select fetches the first row (Eof() then tells if empty).
    bool GoToFirstRecordOnExecute = true;

    // The lines joined, each followed by CR LF (the text as the component
    // reports it).
    QString SQLText() const;
    void SetSQLText(const QString& text);

    void Prepare();
    bool Prepared() const { return stmt_ != nullptr; }
    void Unprepare();
    void ExecQuery();
    // Runs the text once without a prepared statement (one call to the
    // server instead of prepare, execute and free), in the transaction and
    // character set ExecQuery would use. For a statement without
    // parameters that returns no row; the query is left unprepared, so
    // RowsAffected and StatementType have nothing to tell afterwards.
    void ExecImmediate();
    bool Next();   // fetches the next row; false at the end
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool Open() const { return cursor_ != nullptr || singleRow_; }
    void Close(); // closes the cursor, keeps the statement prepared
    qint64 RecordCount() const { return fetched_; } // rows fetched so far
    qint64 RowsAffected();
    // The statement text as sent to the server (":NAME" replaced by "?").
    QString SentSQL() const { return sent_; }
    // isc_info_sql_stmt_* of the prepared statement.
    unsigned StatementType() const { return stmtType_; }
    bool IsSelect() const;

    int ParamCount();
    Param& Params(int i);
    Param& ParamByName(const QString& name);
    Param* FindParam(const QString& name);

    int FieldCount();
    Field& Fields(int i);
    Field& FieldByName(const QString& name);
    Field& FN(const QString& name) { return FieldByName(name); }
    Field* FindField(const QString& name);

    // Blob helpers on this query's transaction.
    QByteArray readBlob(const unsigned char* blobId);
    void writeBlob(const std::string& data, unsigned char* blobIdOut, int subType);

private:
    friend class Field;
    friend class Param;
    friend class Transaction;
    friend class Database;
    void ensurePrepared();
    void buildParams();
    void buildFields();
    void fillInput();
    void rebuildInputMetadata();
    void cursorLost();     // the transaction ended: the cursor is gone
    void connectionLost(); // the database closed: statement handles are gone
    Transaction* effectiveTransaction();
    void releaseCursor();

    Database* db_ = nullptr;
    Transaction* tr_ = nullptr;
    Transaction* cursorTr_ = nullptr;
    Firebird::IStatement* stmt_ = nullptr;
    Firebird::IResultSet* cursor_ = nullptr;
    Firebird::IMessageMetadata* inMeta_ = nullptr;  // as described by the server
    Firebird::IMessageMetadata* useMeta_ = nullptr; // as sent (types adapted to the values set)
    Firebird::IMessageMetadata* outMeta_ = nullptr;
    std::vector<unsigned char> inBuf_, outBuf_;
    std::vector<std::unique_ptr<Param>> params_;
    std::vector<Param*> paramBySlot_;
    std::vector<std::unique_ptr<Field>> fields_;
    // Types currently declared for each input slot (sqlType, length, scale, charset, subtype).
    struct Slot {
        unsigned type = 0;
        unsigned length = 0;
        int scale = 0;
        unsigned charSet = 0;
        int subType = 0;
        unsigned offset = 0, nullOffset = 0;
    };
    std::vector<Slot> declared_, slots_;
    QStringList preparedFrom_;
    std::string immediateBytes_; // ExecImmediate's text in the connection's character set
    bool preparedParamCheck_ = true;
    QString sent_;
    unsigned stmtType_ = 0;
    bool eof_ = true, bof_ = true, singleRow_ = false;
    qint64 fetched_ = 0;
};

// Splits SQL text at ":NAME" markers outside literals, quoted names and
// comments; gives the text with "?" in their place and the names in order
// ("?" markers give empty names).
struct ParsedSql {
    QString text;
    QStringList names;
};
ParsedSql parseParams(const QString& sql);

} // namespace qd::fb
