/*
 * Holds a cached, scrollable dataset over a Firebird query, with fields, a cursor, an edit buffer
 * and change notifications. Open runs SelectSQL, makes a DsField for each result column and then
 * one for each declared non-Data field, and pulls rows into rows_ lazily as navigation, Locate or
 * counting asks for them. DsField reads through currentValues, which switches to editBuffer_ while
 * editing, inserting or computing calculated fields. Post runs InsertSQL or UpdateSQL with
 * parameters bound by name from the buffer and the old row, and Delete runs DeleteSQL; each
 * changes rows_ in place, and generation_ voids stale bookmarks.
 */
#include "platform/firebird/fbdataset.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace qd::fb {

namespace {

// Locate's comparison. Nulls match only nulls. A text side, a partial search or a case-insensitive
// search compares as strings, where partial means a starts with b. Dates compare as date-times, so
// a QDate equals the QDateTime at its midnight. Other values compare as doubles, so 5 equals 5.0,
// and values that do not convert fall back to QVariant equality.
bool variantEquals(const QVariant& a, const QVariant& b, bool caseInsensitive, bool partial)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    const int ta = a.metaType().id(), tb = b.metaType().id();
    auto isText = [](int t) { return t == QMetaType::QString || t == QMetaType::QByteArray; };
    if (isText(ta) || isText(tb) || partial || caseInsensitive) {
        const QString sa = a.toString(), sb = b.toString();
        const Qt::CaseSensitivity cs = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
        if (partial)
            return sa.startsWith(sb, cs);
        return sa.compare(sb, cs) == 0;
    }
    if (ta == QMetaType::QDateTime || tb == QMetaType::QDateTime || ta == QMetaType::QDate || tb == QMetaType::QDate)
        return a.toDateTime() == b.toDateTime();
    bool okA = false, okB = false;
    const double da = a.toDouble(&okA), db = b.toDouble(&okB);
    if (okA && okB)
        return da == db;
    return a == b;
}

} // namespace

// -------------------------------------------------------------------- DsField

const std::vector<QVariant>* DataSet::currentValues() const
{
    // While editing, inserting or inside OnCalcFields the fields see editBuffer_; otherwise they
    // see the cached row at the cursor, or nullptr when there is no current row.
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert || calculating_)
        return &editBuffer_;
    if (cur_ < 0 || cur_ >= static_cast<qint64>(rows_.size()))
        return nullptr;
    return &rows_[static_cast<size_t>(cur_)];
}

std::vector<QVariant>& DataSet::buffer()
{
    return editBuffer_;
}

bool DsField::IsNull() const
{
    return Value().isNull();
}

QVariant DsField::Value() const
{
    const auto* v = ds_->currentValues();
    // No row, or a field index past the row's end, reads as a null QVariant.
    if (!v || index_ >= static_cast<int>(v->size()))
        return {};
    return (*v)[static_cast<size_t>(index_)];
}

QString DsField::AsString() const
{
    const QVariant v = Value();
    if (v.isNull())
        return {};
    // Fixed formats that do not depend on the locale; doubles keep 15 significant digits and bytes
    // are read as Latin-1.
    switch (v.metaType().id()) {
    case QMetaType::QDate: return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime: return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::QDateTime: return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::Double: return QString::number(v.toDouble(), 'g', 15);
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QByteArray: return QString::fromLatin1(v.toByteArray());
    default: return v.toString();
    }
}

qint64 DsField::AsInt64() const
{
    const QVariant v = Value();
    if (v.isNull())
        return 0;
    // Doubles round to nearest with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (v.metaType().id() == QMetaType::Double)
        return std::llround(v.toDouble());
    bool ok = false;
    // Strings are trimmed first, so " 42 " reads as 42; a failed conversion throws and names the
    // field.
    const qint64 r = v.metaType().id() == QMetaType::QString ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
    if (!ok)
        throw FbUsageError(QStringLiteral("'%1' is not a valid integer value (%2)").arg(v.toString(), name_));
    return r;
}

int DsField::AsInteger() const
{
    return static_cast<int>(AsInt64());
}

double DsField::AsDouble() const
{
    const QVariant v = Value();
    if (v.isNull())
        return 0;
    bool ok = false;
    double r = 0;
    if (v.metaType().id() == QMetaType::QString) {
        QString s = v.toString().trimmed();
        // A decimal comma is accepted in strings: "3,5" reads as 3.5.
        s.replace(QLatin1Char(','), QLatin1Char('.'));
        r = s.toDouble(&ok);
    } else {
        r = v.toDouble(&ok);
    }
    if (!ok)
        throw FbUsageError(QStringLiteral("'%1' is not a valid floating point value (%2)").arg(v.toString(), name_));
    return r;
}

bool DsField::AsBoolean() const
{
    const QVariant v = Value();
    // Null reads as false.
    return !v.isNull() && v.toBool();
}

QDate DsField::AsDate() const
{
    const QVariant v = Value();
    // A date-time gives its date part, and other types convert through toDateTime.
    return v.isNull() ? QDate() : (v.metaType().id() == QMetaType::QDate ? v.toDate() : v.toDateTime().date());
}

QTime DsField::AsTime() const
{
    const QVariant v = Value();
    return v.isNull() ? QTime() : (v.metaType().id() == QMetaType::QTime ? v.toTime() : v.toDateTime().time());
}

QDateTime DsField::AsDateTime() const
{
    const QVariant v = Value();
    if (v.isNull())
        return {};
    if (v.metaType().id() == QMetaType::QDate)
        return QDateTime(v.toDate(), QTime(0, 0));
    return v.toDateTime();
}

QByteArray DsField::AsBytes() const
{
    const QVariant v = Value();
    if (v.isNull())
        return {};
    // Values that are not bytes are turned into their UTF-8 text.
    return v.metaType().id() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
}

void DsField::SetValue(const QVariant& v)
{
    const bool editing = ds_->state_ == DataSetState::Edit || ds_->state_ == DataSetState::Insert;
    // Outside edit or insert, only a non-Data field may be set, and only from within OnCalcFields.
    if (!editing && !(ds_->calculating_ && kind_ != FieldKind::Data))
        throw FbUsageError(QStringLiteral("Cannot modify a read-only dataset (pole %1 lze měnit jen při úpravě záznamu)")
                               .arg(name_));
    auto& b = ds_->buffer();
    // An index past the buffer's end is ignored without an error.
    if (index_ < static_cast<int>(b.size()))
        b[static_cast<size_t>(index_)] = v;
}

void DsField::SetAsString(const QString& v)
{
    SetValue(v);
}

// -------------------------------------------------------------------- DataSet

DataSet::DataSet(Database* db, Transaction* tr) : query_(db, tr) {}

DataSet::~DataSet() = default;

void DataSet::SetDatabase(Database* db)
{
    // Changing the database closes the dataset, so it must be opened again.
    Close();
    query_.SetDatabase(db);
}

void DataSet::SetTransaction(Transaction* tr)
{
    Close();
    query_.SetTransaction(tr);
}

DsField& DataSet::DeclareField(const QString& name, FieldKind kind, FieldType type, int size)
{
    // Names compare case-insensitively; a repeated declaration returns the first one unchanged,
    // ignoring the new kind, type and size.
    for (auto& d : declared_)
        if (d->name_.compare(name, Qt::CaseInsensitive) == 0)
            return *d;
    auto f = std::make_unique<DsField>();
    f->ds_ = this;
    f->name_ = name;
    f->kind_ = kind;
    f->type_ = type;
    f->size_ = size;
    // A declaration only holds settings, which Open copies into the real fields.
    f->DisplayLabel = name;
    f->DisplayWidth = size;
    declared_.push_back(std::move(f));
    return *declared_.back();
}

void DataSet::Open()
{
    // Opening an active dataset does nothing; FullRefresh closes and reopens it.
    if (Active())
        return;
    query_.SQL = SelectSQL;
    query_.ParamCheck = true;
    // The query is not moved to a first row on execute, because fetchOne steps it with Next
    // itself.
    query_.GoToFirstRecordOnExecute = false;
    query_.ExecQuery();

    fields_.clear();
    // Declarations keyed by upper-cased name, so they match result columns case-insensitively.
    QHash<QString, const DsField*> decl;
    for (auto& d : declared_)
        decl.insert(d->name_.toUpper(), d.get());
    const int n = query_.FieldCount();
    for (int i = 0; i < n; ++i) {
        const Field& qf = query_.Fields(i);
        auto f = std::make_unique<DsField>();
        f->ds_ = this;
        f->index_ = i;
        f->name_ = qf.Name();
        f->kind_ = FieldKind::Data;
        f->type_ = qf.Type();
        f->scale_ = qf.Scale();
        // Only string columns carry a size; the others start at 0, and a declared size can fill it
        // in below.
        f->size_ = (qf.Type() == FieldType::String) ? qf.Size() : 0;
        f->Origin = qf.FieldOrigin();
        f->DisplayLabel = qf.Name();
        f->DisplayWidth = f->size_ > 0 ? f->size_ : 10;
        if (const DsField* d = decl.value(f->name_.toUpper())) {
            // A Data declaration overrides only the origin and presentation; a non-Data
            // declaration of the same name becomes a separate field below, and FindField keeps
            // returning the column.
            if (d->kind_ == FieldKind::Data) {
                if (!d->Origin.isEmpty())
                    f->Origin = d->Origin;
                f->DisplayLabel = d->DisplayLabel;
                if (d->DisplayWidth > 0)
                    f->DisplayWidth = d->DisplayWidth;
                f->Visible = d->Visible;
                if (d->size_ > 0 && f->size_ == 0)
                    f->size_ = d->size_;
            }
        }
        fields_.push_back(std::move(f));
    }
    // Non-Data fields follow the result columns, so their indexes start at the query's field
    // count; fetched rows leave these slots null until calcRow fills them.
    for (auto& d : declared_) {
        if (d->kind_ == FieldKind::Data)
            continue;
        auto f = std::make_unique<DsField>();
        f->ds_ = this;
        f->index_ = static_cast<int>(fields_.size());
        f->name_ = d->name_;
        f->kind_ = d->kind_;
        f->type_ = d->type_;
        f->size_ = d->size_;
        f->Origin = d->Origin;
        f->DisplayLabel = d->DisplayLabel;
        f->DisplayWidth = d->DisplayWidth > 0 ? d->DisplayWidth : 10;
        f->Visible = d->Visible;
        fields_.push_back(std::move(f));
    }

    rows_.clear();
    allFetched_ = false;
    state_ = DataSetState::Browse;
    // A new generation voids every bookmark taken before this point.
    ++generation_;
    cur_ = -1;
    // Only the first row is fetched here; the rest come in as navigation asks for them.
    fetchUntil(0);
    cur_ = rows_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = rows_.empty();
    notify(DataSetChange::Opened);
}

void DataSet::Close()
{
    if (!Active())
        return;
    query_.Close();
    rows_.clear();
    editBuffer_.clear();
    cur_ = -1;
    eof_ = bof_ = true;
    // Marking everything fetched keeps fetchOne away from the closed query.
    allFetched_ = true;
    state_ = DataSetState::Inactive;
    ++generation_;
    notify(DataSetChange::Closed);
}

void DataSet::calcRow(std::vector<QVariant>& values)
{
    if (!OnCalcFields)
        return;
    // When no field is non-Data the handler is not called at all.
    bool hasCalc = false;
    for (auto& f : fields_)
        hasCalc = hasCalc || f->kind_ != FieldKind::Data;
    if (!hasCalc)
        return;
    // The handler reads and writes the row through the fields.
    std::swap(editBuffer_, values);
    // calculating_ lets SetValue write non-Data fields and makes currentValues return editBuffer_,
    // which now holds the row.
    calculating_ = true;
    try {
        OnCalcFields(*this);
    } catch (...) {
        // On a throw the flag is cleared and the row swapped back before rethrowing, so both the
        // caller's row and editBuffer_ are as they were.
        calculating_ = false;
        std::swap(editBuffer_, values);
        throw;
    }
    calculating_ = false;
    std::swap(editBuffer_, values);
}

bool DataSet::fetchOne()
{
    if (allFetched_)
        return false;
    // When the query is not open or has no next row, fetching is over: the query is closed and
    // later calls return false at once.
    if (!query_.Open() || !query_.Next()) {
        allFetched_ = true;
        query_.Close();
        return false;
    }
    // The row is sized for all fields, calculated ones included; only the query's columns are
    // filled before calcRow.
    std::vector<QVariant> row(fields_.size());
    const int n = query_.FieldCount();
    for (int i = 0; i < n; ++i)
        row[static_cast<size_t>(i)] = query_.Fields(i).AsVariant();
    calcRow(row);
    rows_.push_back(std::move(row));
    return true;
}

void DataSet::fetchUntil(qint64 row)
{
    // Stops once index row exists or the result ends: fetchUntil(4) leaves at least 5 rows if
    // there are that many, and a negative row fetches nothing.
    while (static_cast<qint64>(rows_.size()) <= row && fetchOne()) {
    }
}

void DataSet::FetchAll()
{
    if (!Active())
        return;
    while (fetchOne()) {
    }
}

void DataSet::FetchMore(int count)
{
    if (!Active())
        return;
    for (int i = 0; i < count && fetchOne(); ++i) {
    }
}

QVariant DataSet::ValueAt(int row, int field) const
{
    // Reads cached rows only: a row not yet fetched gives a null QVariant, and nothing is fetched
    // here.
    if (row < 0 || row >= static_cast<int>(rows_.size()) || field < 0)
        return {};
    const auto& values = rows_[static_cast<size_t>(row)];
    return field < static_cast<int>(values.size()) ? values[static_cast<size_t>(field)] : QVariant();
}

void DataSet::checkBrowse(const char* what) const
{
    // Only a closed dataset throws; the edit and insert states pass.
    if (state_ == DataSetState::Inactive)
        throw FbUsageError(QStringLiteral("Dataset is closed (%1)").arg(QLatin1String(what)));
}

void DataSet::setCurrent(qint64 row)
{
    // Scrolled is sent only for a real move.
    if (row != cur_) {
        cur_ = row;
        notify(DataSetChange::Scrolled);
    }
}

void DataSet::First()
{
    checkBrowse("First");
    // A pending edit or insert is posted before moving; if Post throws, the cursor stays where it
    // was.
    if (state_ != DataSetState::Browse)
        Post();
    setCurrent(rows_.empty() ? -1 : 0);
    bof_ = true;
    eof_ = rows_.empty();
}

void DataSet::Last()
{
    checkBrowse("Last");
    if (state_ != DataSetState::Browse)
        Post();
    // The last row is known only after everything is fetched.
    FetchAll();
    setCurrent(static_cast<qint64>(rows_.size()) - 1);
    eof_ = true;
    bof_ = rows_.empty();
}

void DataSet::Next()
{
    MoveBy(1);
}

void DataSet::Prior()
{
    MoveBy(-1);
}

int DataSet::MoveBy(int distance)
{
    checkBrowse("MoveBy");
    if (state_ != DataSetState::Browse)
        Post();
    // With no rows at all the cursor stays where it is and both flags are set.
    if (rows_.empty() && allFetched_) {
        eof_ = bof_ = true;
        return 0;
    }
    qint64 target = cur_ + distance;
    // Only forward moves fetch, because backward targets are already cached.
    if (distance > 0)
        fetchUntil(target);
    const qint64 last = static_cast<qint64>(rows_.size()) - 1;
    eof_ = bof_ = false;
    // Example: cur_ 3, distance 5 and only 6 rows in the result: target 8 is clamped to 5, eof_ is
    // set and 2 is returned.
    if (target > last) {
        target = last;
        eof_ = true;
    }
    if (target < 0) {
        target = 0;
        bof_ = true;
    }
    const int moved = static_cast<int>(target - cur_);
    setCurrent(target);
    return moved;
}

bool DataSet::IsEmpty() const
{
    // An open dataset with no cached rows counts as empty only once the end of the result is
    // reached; a closed one is always empty.
    return rows_.empty() && (allFetched_ || !Active());
}

void DataSet::SetRecNo(int recNo)
{
    checkBrowse("RecNo");
    // RecNo is 1-based, so record 1 is row 0; a number past the end lands on the last row, and one
    // below 1 lands on the first.
    fetchUntil(recNo - 1);
    if (rows_.empty())
        return;
    const qint64 target = std::clamp<qint64>(recNo - 1, 0, static_cast<qint64>(rows_.size()) - 1);
    eof_ = bof_ = false;
    setCurrent(target);
}

int DataSet::RecordCount()
{
    if (!Active())
        return 0;
    // Counting loads every row into memory; RecordCountFromServer asks the server instead.
    FetchAll();
    return static_cast<int>(rows_.size());
}

qint64 DataSet::RecordCountFromServer()
{
    // A separate query on the same database and transaction, so the dataset's own cursor is not
    // touched.
    Query q(query_.GetDatabase(), query_.GetTransaction());
    QString sel = SelectSQL.join(QLatin1Char('\n'));
    // ORDER BY is not allowed in a derived table of every server version and
    // changes nothing in a count.
    const qsizetype ob = sel.lastIndexOf(QLatin1String("ORDER BY"), -1, Qt::CaseInsensitive);
    // Only the last ORDER BY is cut, and only when no ')' follows it, so an ORDER BY inside a
    // subquery stays.
    if (ob > 0 && !sel.mid(ob).contains(QLatin1Char(')')))
        sel.truncate(ob);
    // Example: "SELECT a FROM t ORDER BY a" becomes SELECT COUNT(*) FROM ( and SELECT a FROM t and
    // ), each as its own line.
    q.SQL << QStringLiteral("SELECT COUNT(*) FROM (") << sel << QStringLiteral(")");
    q.ExecQuery();
    return q.Fields(0).AsInt64();
}

DsField& DataSet::Fields(int i)
{
    if (i < 0 || i >= FieldCount())
        throw FbUsageError(QStringLiteral("Pole číslo %1 neexistuje.").arg(i));
    return *fields_[static_cast<size_t>(i)];
}

DsField* DataSet::FindField(const QString& name)
{
    // The first field with a matching name wins, compared case-insensitively.
    for (auto& f : fields_)
        if (f->name_.compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

DsField& DataSet::FieldByName(const QString& name)
{
    if (DsField* f = FindField(name))
        return *f;
    throw FbUsageError(QStringLiteral("Field '%1' not found").arg(name));
}

bool DataSet::Locate(const QString& fieldList, const QVariantList& values, LocateOptions options)
{
    checkBrowse("Locate");
    // Names are separated by ';' and trimmed, with one value per name in the same order; an
    // unknown name throws from FieldByName.
    const QStringList names = fieldList.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (names.isEmpty() || names.size() != values.size())
        throw FbUsageError(QStringLiteral("Locate: počet polí a hodnot nesouhlasí (%1)").arg(fieldList));
    std::vector<int> idx;
    for (const QString& n : names)
        idx.push_back(FieldByName(n.trimmed()).index_);
    // Compared as the rows arrive: a match near the top fetches no further.
    for (size_t r = 0; r < rows_.size() || fetchOne(); ++r) {
        bool all = true;
        for (size_t k = 0; all && k < idx.size(); ++k)
            all = variantEquals(rows_[r][static_cast<size_t>(idx[k])], values[static_cast<qsizetype>(k)],
                                options.caseInsensitive, options.partialKey);
        if (all) {
            eof_ = bof_ = false;
            setCurrent(static_cast<qint64>(r));
            return true;
        }
    }
    return false;
}

DataSet::Bookmark DataSet::GetBookmark() const
{
    // A bookmark is a row index plus the generation; an open, a close, a posted insert or a delete
    // voids it, but a posted edit does not.
    return {cur_, generation_};
}

bool DataSet::BookmarkValid(const Bookmark& b) const
{
    return Active() && b.generation == generation_ && b.row >= 0 && b.row < static_cast<qint64>(rows_.size());
}

void DataSet::GotoBookmark(const Bookmark& b)
{
    if (!BookmarkValid(b))
        throw FbUsageError(QStringLiteral("Record not found (neplatná záložka)"));
    eof_ = bof_ = false;
    setCurrent(b.row);
}

void DataSet::FullRefresh()
{
    if (!Active()) {
        Open();
        return;
    }
    // Only the position is kept: after reopening, the cursor returns to that record number,
    // fetching as far as needed, whatever row now sits there.
    const int rec = RecNo();
    // Opened, Closed and Scrolled are held back and come out as one DataChanged when the matching
    // EnableControls runs.
    DisableControls();
    try {
        Close();
        Open();
        // Record 1 is already current after Open.
        if (rec > 1)
            SetRecNo(rec);
    } catch (...) {
        // Balanced on a throw too; otherwise notifications would stay blocked.
        EnableControls();
        throw;
    }
    EnableControls();
}

void DataSet::DisableControls()
{
    ++disabled_;
}

void DataSet::EnableControls()
{
    // Calls nest by count; only the outermost EnableControls sends the held change, and only when
    // one was held.
    if (disabled_ > 0 && --disabled_ == 0 && pendingChange_) {
        pendingChange_ = false;
        notify(DataSetChange::DataChanged);
    }
}

int DataSet::AddChangeListener(std::function<void(DataSetChange)> listener)
{
    // Ids only grow and are never reused, so removing one id never removes another listener.
    const int id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void DataSet::RemoveChangeListener(int id)
{
    listeners_.erase(id);
}

void DataSet::notify(DataSetChange c)
{
    if (disabled_ > 0) {
        pendingChange_ = true;
        return;
    }
    // A listener may remove itself.
    const auto copy = listeners_;
    // Because a copy is iterated, a listener removed during this round is still called, and one
    // added during it waits for the next notify.
    for (const auto& [id, l] : copy)
        if (l)
            l(c);
}

// ------------------------------------------------------------------- editing

void DataSet::Append()
{
    checkBrowse("Append");
    if (state_ != DataSetState::Browse)
        Post();
    // Everything is fetched so that the new row goes after the true last row.
    FetchAll();
    editBuffer_.assign(fields_.size(), QVariant());
    insertAt_ = static_cast<qint64>(rows_.size());
    state_ = DataSetState::Insert;
}

void DataSet::Insert()
{
    checkBrowse("Insert");
    if (state_ != DataSetState::Browse)
        Post();
    editBuffer_.assign(fields_.size(), QVariant());
    // The row is placed at the cursor, before the current row, or first when there is no current
    // row.
    insertAt_ = std::max<qint64>(cur_, 0);
    state_ = DataSetState::Insert;
}

void DataSet::Edit()
{
    checkBrowse("Edit");
    // Calling Edit while already editing or inserting keeps the current buffer.
    if (state_ != DataSetState::Browse)
        return;
    if (cur_ < 0)
        throw FbUsageError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    // The buffer starts as a copy of the row, so unchanged fields keep their values for the
    // update.
    editBuffer_ = rows_[static_cast<size_t>(cur_)];
    state_ = DataSetState::Edit;
}

void DataSet::Cancel()
{
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
        editBuffer_.clear();
        state_ = DataSetState::Browse;
        notify(DataSetChange::DataChanged);
    }
}

void DataSet::runModify(const QStringList& sql, const std::vector<QVariant>* newValues,
                        const std::vector<QVariant>* oldValues)
{
    // Without a statement the dataset cannot make this change.
    if (sql.isEmpty())
        throw FbUsageError(QStringLiteral("Cannot modify a read-only dataset"));
    Query q(query_.GetDatabase(), query_.GetTransaction());
    q.SQL = sql;
    const int pc = q.ParamCount();
    for (int i = 0; i < pc; ++i) {
        Param& p = q.Params(i);
        // Parameters bind by name: OLD_X takes field X from the stored row, while NEW_X or plain X
        // takes it from the edit buffer; naming a side that is absent (old on insert, new on
        // delete) throws.
        QString name = p.Name();
        const std::vector<QVariant>* src = newValues;
        if (name.startsWith(QLatin1String("OLD_"), Qt::CaseInsensitive)) {
            name = name.mid(4);
            src = oldValues;
        } else if (name.startsWith(QLatin1String("NEW_"), Qt::CaseInsensitive)) {
            name = name.mid(4);
        }
        const DsField* f = FindField(name);
        if (!f || !src)
            throw FbUsageError(QStringLiteral("Parametr '%1' neodpovídá žádnému poli datové sady.").arg(p.Name()));
        QVariant v = (*src)[static_cast<size_t>(f->index_)];
        // With EmptyStrToNull set, an empty string is sent as SQL NULL.
        if (EmptyStrToNull && v.metaType().id() == QMetaType::QString && v.toString().isEmpty())
            v = QVariant();
        p.SetAsVariant(v);
    }
    q.ExecQuery();
}

void DataSet::Post()
{
    if (state_ == DataSetState::Insert) {
        runModify(InsertSQL, &editBuffer_, nullptr);
        // The cached row gets the same nulls for empty strings that were sent to the server.
        if (EmptyStrToNull)
            for (auto& v : editBuffer_)
                if (v.metaType().id() == QMetaType::QString && v.toString().isEmpty())
                    v = QVariant();
        // Calculated fields are recomputed from the posted values.
        calcRow(editBuffer_);
        const qint64 at = std::clamp<qint64>(insertAt_, 0, static_cast<qint64>(rows_.size()));
        rows_.insert(rows_.begin() + at, std::move(editBuffer_));
        editBuffer_.clear();
        state_ = DataSetState::Browse;
        // Rows after the new one shift, so older bookmarks are voided.
        ++generation_;
        cur_ = at;
        eof_ = bof_ = false;
        notify(DataSetChange::DataChanged);
    } else if (state_ == DataSetState::Edit) {
        // The old values come from the cached row and the new values from the buffer.
        runModify(UpdateSQL, &editBuffer_, &rows_[static_cast<size_t>(cur_)]);
        calcRow(editBuffer_);
        // Row positions do not move on an edit, so the generation stays the same.
        rows_[static_cast<size_t>(cur_)] = std::move(editBuffer_);
        editBuffer_.clear();
        state_ = DataSetState::Browse;
        notify(DataSetChange::DataChanged);
    }
}

void DataSet::Delete()
{
    checkBrowse("Delete");
    // Deleting an insert that was never posted only discards it.
    if (state_ == DataSetState::Insert) {
        Cancel();
        return;
    }
    // A pending edit is dropped, and then the stored row is deleted.
    if (state_ == DataSetState::Edit)
        Cancel();
    if (cur_ < 0)
        throw FbUsageError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    runModify(DeleteSQL, nullptr, &rows_[static_cast<size_t>(cur_)]);
    rows_.erase(rows_.begin() + cur_);
    ++generation_;
    // When the deleted row was the last one cached and more remain, one more is fetched: with cur_
    // 4 and 5 rows, the erase leaves 4 and row 4 is fetched.
    fetchUntil(cur_);
    // At the true end the cursor moves back to the new last row, or to -1 when no rows remain.
    if (cur_ >= static_cast<qint64>(rows_.size()))
        cur_ = static_cast<qint64>(rows_.size()) - 1;
    eof_ = rows_.empty();
    bof_ = cur_ <= 0;
    notify(DataSetChange::DataChanged);
}

} // namespace qd::fb
