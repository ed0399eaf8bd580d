#pragma once
// A scrollable client-side row cache over a select, for the grid and the
// dialogs: fields with kind, origin, label and width; locate, bookmarks,
// refresh, reopen keeping the position; change notifications that can be
// suspended (DisableControls/EnableControls); edits written back through the
// Insert/Update/Delete statements (":FIELD" new values, ":OLD_FIELD" old ones).

#include "platform/firebird/fbquery.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace qd::fb {

class DataSet;

enum class FieldKind { Data, Calculated, Lookup };

class DsField {
public:
    const QString& FieldName() const { return name_; }
    FieldKind Kind() const { return kind_; }
    FieldType DataType() const { return type_; }
    int Size() const { return size_; }
    int Scale() const { return scale_; }
    int Index() const { return index_; }
    bool IsBlob() const { return type_ == FieldType::Memo || type_ == FieldType::Blob; }

    // Presentation, set by the form (or defaulted from the server's
    // description when the dataset opens).
    QString Origin;       // e.g. "PRI.LOGIN"; from the server "RELATION.FIELD"
    QString DisplayLabel; // defaults to the field name
    int DisplayWidth = 0; // characters; defaults from the column size
    bool Visible = true;

    bool IsNull() const;
    QVariant Value() const;
    QString AsString() const;
    int AsInteger() const;
    qint64 AsInt64() const;
    double AsDouble() const;
    bool AsBoolean() const;
    QDate AsDate() const;
    QTime AsTime() const;
    QDateTime AsDateTime() const;
    QByteArray AsBytes() const;

    // Only in the Edit or Insert state (or from OnCalcFields for calculated
    // and lookup fields).
    void SetValue(const QVariant& v);
    void SetAsString(const QString& v);
    void SetAsInteger(int v) { SetValue(QVariant(v)); }
    void SetAsInt64(qint64 v) { SetValue(QVariant(v)); }
    void SetAsDouble(double v) { SetValue(QVariant(v)); }
    void SetAsDateTime(const QDateTime& v) { SetValue(QVariant(v)); }
    void SetAsBytes(const QByteArray& v) { SetValue(QVariant(v)); }
    void Clear() { SetValue(QVariant()); }

private:
    friend class DataSet;
    DataSet* ds_ = nullptr;
    int index_ = 0;
    QString name_;
    FieldKind kind_ = FieldKind::Data;
    FieldType type_ = FieldType::Unknown;
    int size_ = 0, scale_ = 0;
};

struct LocateOptions {
    bool caseInsensitive = false;
    bool partialKey = false; // text values match as prefixes
};

enum class DataSetState { Inactive, Browse, Edit, Insert };
enum class DataSetChange { Opened, Closed, Scrolled, DataChanged };

class DataSet {
public:
    explicit DataSet(Database* db = nullptr, Transaction* tr = nullptr);
    ~DataSet();
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    Database* GetDatabase() const { return query_.GetDatabase(); }
    void SetDatabase(Database* db);
    Transaction* GetTransaction() const { return query_.GetTransaction(); }
    void SetTransaction(Transaction* tr);

    QStringList SelectSQL;
    QStringList InsertSQL;
    QStringList UpdateSQL;
    QStringList DeleteSQL;
    // Empty texts written back as NULL.
    bool EmptyStrToNull = false;

    // Declares presentation or an extra field before Open. A data field's
    // declaration overrides what the server tells (origin, label, width);
    // a calculated or lookup field is added after the data fields and gets
    // its value from OnCalcFields.
    DsField& DeclareField(const QString& name, FieldKind kind = FieldKind::Data,
                          FieldType type = FieldType::String, int size = 0);
    std::function<void(DataSet&)> OnCalcFields;

    void Open();
    void Close();
    bool Active() const { return state_ != DataSetState::Inactive; }
    DataSetState State() const { return state_; }

    void First();
    void Last(); // fetches everything
    void Next();
    void Prior();
    int MoveBy(int distance); // gives the distance actually moved
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const;
    int RecNo() const { return cur_ + 1; } // 1-based, 0 without a current row
    void SetRecNo(int recNo);
    // Rows of the whole result (fetches the rest first).
    int RecordCount();
    void FetchAll();
    // COUNT(*) the server gives for the select, without fetching.
    qint64 RecordCountFromServer();
    // The rows fetched so far, read without moving the cursor: a view paints
    // many rows, and moving the cursor for each would notify every listener.
    int FetchedCount() const { return static_cast<int>(rows_.size()); }
    bool AllFetched() const { return allFetched_ || !Active(); }
    // Fetches up to count more rows (no notification; the cursor stays).
    void FetchMore(int count);
    // Null when row or field is out of range.
    QVariant ValueAt(int row, int field) const;

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    DsField& Fields(int i);
    DsField& FieldByName(const QString& name);
    DsField* FindField(const QString& name);

    // Fields separated by ";"; values in the same order. Exact match unless
    // the options say otherwise. Moves to the first matching row, fetching
    // only as far as that row.
    bool Locate(const QString& fields, const QVariantList& values, LocateOptions options = {});

    struct Bookmark {
        qint64 row = -1;
        quint64 generation = 0;
    };
    Bookmark GetBookmark() const;
    void GotoBookmark(const Bookmark& b);
    bool BookmarkValid(const Bookmark& b) const;

    // Runs the select again and returns to the same row number (clamped).
    void FullRefresh();
    void Refresh() { FullRefresh(); }
    void ReopenKeepPosition() { FullRefresh(); }

    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disabled_ > 0; }
    int AddChangeListener(std::function<void(DataSetChange)> listener);
    void RemoveChangeListener(int id);

    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();

    Query& SelectQuery() { return query_; }

private:
    friend class DsField;
    bool fetchOne();
    void fetchUntil(qint64 row);
    void notify(DataSetChange c);
    void setCurrent(qint64 row);
    void calcRow(std::vector<QVariant>& values);
    void runModify(const QStringList& sql, const std::vector<QVariant>* newValues,
                   const std::vector<QVariant>* oldValues);
    std::vector<QVariant>& buffer();
    const std::vector<QVariant>* currentValues() const;
    void checkBrowse(const char* what) const;

    Query query_;
    std::vector<std::unique_ptr<DsField>> fields_;
    std::vector<std::unique_ptr<DsField>> declared_;
    std::vector<std::vector<QVariant>> rows_;
    std::vector<QVariant> editBuffer_;
    qint64 cur_ = -1;
    qint64 insertAt_ = -1;
    bool eof_ = true, bof_ = true, allFetched_ = true;
    bool calculating_ = false;
    DataSetState state_ = DataSetState::Inactive;
    quint64 generation_ = 0;
    int disabled_ = 0;
    bool pendingChange_ = false;
    int nextListener_ = 1;
    std::map<int, std::function<void(DataSetChange)>> listeners_;
};

// Suspends a dataset's controls for a scope and re-enables them however the
// scope ends.
class ControlsGuard {
public:
    explicit ControlsGuard(DataSet& dataSet)
        : dataSet_(dataSet)
    {
        dataSet_.DisableControls();
    }
    ~ControlsGuard() { dataSet_.EnableControls(); }
    ControlsGuard(const ControlsGuard&) = delete;
    ControlsGuard& operator=(const ControlsGuard&) = delete;

private:
    DataSet& dataSet_;
};

} // namespace qd::fb
