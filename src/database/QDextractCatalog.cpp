/*
 * Reads the Firebird system tables of an open database into a TExtractCatalog, and reads the rows
 * of one table into a TExtractTableData. p_ReadExtractCatalog sends every query through forEachRow
 * inside the caller's transaction. It keeps name-to-position hashes (functions, fields, tables,
 * views, procedures) so that later queries can attach arguments, columns and parameters to objects
 * already read, which is why the order of the queries matters. Domains, columns, index segments
 * and indexes are sorted in memory. p_ReadExtractData maps each column to its storage character
 * set, selects every row (casting time columns to text) and turns each value into a QVariant by
 * its SQL type, falling back to raw bytes for text a script cannot carry as it is.
 */
#include "database/QDextractCatalog.h"

#include "database/QDextractWriter.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/text/qdtext.h"

#include <QSet>

#include <algorithm>

// Each kind of object is read with one query over the whole catalogue; the
// writer picks what it needs. A few dozen queries instead of one or more per
// object keep a schema of hundreds of tables in the order of a second.

namespace {

using qd::fb::Field;
using qd::fb::Query;

// The catalogue's fixed-length name columns arrive padded with blanks; trimming lets names read by
// different queries match as hash keys, such as a column's domain name against a field's own name.
QString str(Field& f) { return f.AsString().trimmed(); }

// NULL reads as 0, so a caller cannot tell NULL from a stored 0; optNum is used where that
// difference is kept.
int num(Field& f) { return f.IsNull() ? 0 : f.AsInteger(); }

// Keeps NULL apart from 0, so a field with no stored precision stays std::nullopt instead of
// precision 0.
std::optional<int> optNum(Field& f)
{
    if (f.IsNull())
        return std::nullopt;
    return f.AsInteger();
}

// Not trimmed, unlike str: source texts and messages keep their leading and trailing whitespace as
// stored.
std::optional<QString> optStr(Field& f)
{
    if (f.IsNull())
        return std::nullopt;
    return f.AsString();
}

// Runs pSql and calls pRow for every row.
template <typename F>
void forEachRow(qd::fb::Database& db, qd::fb::Transaction& tr, const QString& sql, F pRow)
{
    // Each call opens its own query on pDb inside pTr; pRow sees the current row and must not move
    // the cursor, since the loop calls Next itself.
    Query q(&db, &tr);
    q.SetSQLText(sql);
    q.ExecQuery();
    while (!q.Eof()) {
        pRow(q);
        q.Next();
    }
    q.Close();
}

} // namespace

// Builds the catalogue query by query; a failure of any query passes out of here and leaves c
// unreturned. Later steps depend on earlier ones: arguments need functionIndex, columns need
// fieldIndex, tableIndex and viewIndex, and indexes need constraintIndexes.
TExtractCatalog p_ReadExtractCatalog(qd::fb::Database& pDb, qd::fb::Transaction& pTr)
{
    TExtractCatalog c;
    // Both dialects are kept: the one stored in the database and the one the connection was opened
    // with, which may differ.
    const qd::fb::DbInfo info = pDb.Info();
    c.Info.DatabaseName = pDb.DatabaseName;
    c.Info.PageSize = info.pageSize;
    c.Info.OdsMajor = info.odsMajor;
    c.Info.DatabaseDialect = info.dialect;
    c.Info.ConnectionDialect = pDb.SQLDialect;

    // At most one row can come, because the WHERE drops NULL and blank names; with no row,
    // CharacterSet stays empty.
    forEachRow(pDb, pTr,
        QStringLiteral(
            "SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE DBP WHERE NOT DBP.RDB$CHARACTER_SET_NAME IS "
            "NULL AND DBP.RDB$CHARACTER_SET_NAME != ' '"),
        [&](Query& q) { c.Info.CharacterSet = str(q.Fields(0)); });

    // Files in shadow-number order, then by sequence, so the files of each shadow are grouped in
    // the order of their sequence; NULL flags, lengths or starts become 0.
    forEachRow(pDb, pTr,
        QStringLiteral(
            "SELECT RDB$FILE_NAME, RDB$FILE_FLAGS, RDB$FILE_LENGTH, RDB$FILE_SEQUENCE, RDB$FILE_START, "
            "RDB$SHADOW_NUMBER FROM RDB$FILES ORDER BY RDB$SHADOW_NUMBER, RDB$FILE_SEQUENCE"),
        [&](Query& q) {
            c.Files.push_back({ str(q.Fields(0)), num(q.Fields(1)), num(q.Fields(2)), num(q.Fields(3)),
                num(q.Fields(4)), num(q.Fields(5)) });
        });

    // Blob filters in name order, with their input and output sub-types read through num, so NULL
    // gives 0.
    forEachRow(pDb, pTr,
        QStringLiteral("SELECT RDB$FUNCTION_NAME, RDB$INPUT_SUB_TYPE, RDB$OUTPUT_SUB_TYPE, RDB$ENTRYPOINT, "
                       "RDB$MODULE_NAME FROM RDB$FILTERS ORDER BY RDB$FUNCTION_NAME"),
        [&](Query& q) {
            c.BlobFilters.push_back(
                { str(q.Fields(0)), num(q.Fields(1)), num(q.Fields(2)), str(q.Fields(3)), str(q.Fields(4)) });
        });

    forEachRow(pDb, pTr,
        QStringLiteral("SELECT RDB$CHARACTER_SET_ID, RDB$CHARACTER_SET_NAME, RDB$DEFAULT_COLLATE_NAME, "
                       "RDB$BYTES_PER_CHARACTER FROM RDB$CHARACTER_SETS"),
        [&](Query& q) {
            // Keyed by character-set id, so the writer can resolve the ids that fields and
            // arguments carry.
            c.CharacterSets.insert(
                num(q.Fields(0)), { str(q.Fields(1)), str(q.Fields(2)), num(q.Fields(3)) });
        });
    // Two-level map: character-set id, then collation id, to collation name; operator[] creates
    // the inner map for each set on its first row.
    forEachRow(pDb, pTr,
        QStringLiteral(
            "SELECT RDB$CHARACTER_SET_ID, RDB$COLLATION_ID, RDB$COLLATION_NAME FROM RDB$COLLATIONS"),
        [&](Query& q) { c.Collations[num(q.Fields(0))].insert(num(q.Fields(1)), str(q.Fields(2))); });

    // External functions only: PSQL and packaged functions of Firebird 3
    // share the table but are no DECLARE EXTERNAL FUNCTION.
    QHash<QString, size_t> functionIndex;
    // functionIndex maps a name to the slot it gets in c.Functions; the size is taken before
    // push_back, so the first function gets 0, the next 1, and so on.
    forEachRow(pDb, pTr,
        QStringLiteral("SELECT RDB$FUNCTION_NAME, RDB$ENTRYPOINT, RDB$MODULE_NAME, RDB$RETURN_ARGUMENT FROM "
                       "RDB$FUNCTIONS WHERE RDB$PACKAGE_NAME IS NULL AND RDB$LEGACY_FLAG = 1 ORDER BY "
                       "RDB$FUNCTION_NAME"),
        [&](Query& q) {
            TExtractFunction f;
            f.Name = str(q.Fields(0));
            f.EntryPoint = str(q.Fields(1));
            f.ModuleName = str(q.Fields(2));
            f.ReturnArgument = num(q.Fields(3));
            functionIndex.insert(f.Name, c.Functions.size());
            c.Functions.push_back(std::move(f));
        });
    // With no external function, every argument row would be dropped by the lookup below, so the
    // query is skipped.
    if (!c.Functions.empty()) {
        forEachRow(pDb, pTr,
            QStringLiteral(
                "SELECT RDB$FUNCTION_NAME, RDB$ARGUMENT_POSITION, RDB$MECHANISM, RDB$FIELD_TYPE, "
                "RDB$FIELD_SUB_TYPE, RDB$FIELD_SCALE, RDB$FIELD_LENGTH, RDB$FIELD_PRECISION, "
                "RDB$CHARACTER_SET_ID FROM RDB$FUNCTION_ARGUMENTS WHERE RDB$PACKAGE_NAME IS NULL ORDER BY "
                "RDB$FUNCTION_NAME, RDB$ARGUMENT_POSITION"),
            [&](Query& q) {
                const auto it = functionIndex.constFind(str(q.Fields(0)));
                // Arguments of functions not kept above (for example non-legacy ones) find no
                // entry and are dropped.
                if (it == functionIndex.constEnd())
                    return;
                TExtractFunctionArgument a;
                a.Position = num(q.Fields(1));
                a.Mechanism = num(q.Fields(2));
                a.Type.FieldType = num(q.Fields(3));
                a.Type.SubType = num(q.Fields(4));
                a.Type.Scale = num(q.Fields(5));
                a.Type.Length = num(q.Fields(6));
                // Precision and character set stay optional so the writer can tell "not stored"
                // from 0.
                a.Type.Precision = optNum(q.Fields(7));
                a.Type.CharacterSetId = optNum(q.Fields(8));
                // Rows arrive ordered by function name and position, so each function's Arguments
                // end up in position order.
                c.Functions[*it].Arguments.push_back(a);
            });
    }

    // Every field: named domains, the server's RDB$n domains of columns and
    // the system domains a user column may be declared on.
    struct TComputed {
        // Records which fields are computed and their source; looked up by domain name when the
        // columns are read.
        bool computed = false;
        std::optional<QString> source;
    };
    QHash<QString, size_t> fieldIndex;
    QHash<QString, TComputed> computed;
    forEachRow(pDb, pTr,
        QStringLiteral("SELECT RDB$FIELD_NAME, RDB$SYSTEM_FLAG, RDB$FIELD_TYPE, RDB$FIELD_SUB_TYPE, "
                       "RDB$FIELD_SCALE, RDB$FIELD_LENGTH, RDB$CHARACTER_LENGTH, RDB$FIELD_PRECISION, "
                       "RDB$SEGMENT_LENGTH, RDB$CHARACTER_SET_ID, RDB$COLLATION_ID, RDB$DIMENSIONS, "
                       "RDB$DEFAULT_SOURCE, RDB$VALIDATION_SOURCE, RDB$NULL_FLAG, "
                       "CASE WHEN RDB$COMPUTED_BLR IS NULL THEN 0 ELSE 1 END, RDB$COMPUTED_SOURCE "
                       "FROM RDB$FIELDS"),
        [&](Query& q) {
            // Every row of RDB$FIELDS is kept, system fields included, because user columns may
            // point at them.
            TExtractDomain d;
            d.Name = str(q.Fields(0));
            d.SystemFlag = optNum(q.Fields(1));
            TExtractFieldType& t = d.Type;
            t.FieldType = num(q.Fields(2));
            t.SubType = num(q.Fields(3));
            t.Scale = num(q.Fields(4));
            t.Length = num(q.Fields(5));
            t.CharacterLength = optNum(q.Fields(6));
            t.Precision = optNum(q.Fields(7));
            t.SegmentLength = num(q.Fields(8));
            t.CharacterSetId = optNum(q.Fields(9));
            t.CollationId = optNum(q.Fields(10));
            d.HasDimensions = !q.Fields(11).IsNull();
            // A NULL system flag counts as a user field through value_or(0).
            const bool system = d.SystemFlag.value_or(0) == 1;
            // Sources of system fields are never written; their blobs are not read.
            if (!system) {
                // For system fields DefaultSource and ValidationSource stay std::nullopt.
                d.DefaultSource = optStr(q.Fields(12));
                d.ValidationSource = optStr(q.Fields(13));
            }
            d.NullFlag = num(q.Fields(14));
            // A field counts as computed when it has computed BLR, even if its source text is
            // NULL; system fields get no source.
            if (num(q.Fields(15)) == 1)
                computed.insert(d.Name, { true, system ? std::nullopt : optStr(q.Fields(16)) });
            c.Domains.push_back(std::move(d));
        });
    // In name order; sorted here rather than by the server, which would sort
    // every row with its blob ids (a schema of thousands of tables has tens
    // of thousands of fields).
    std::sort(c.Domains.begin(), c.Domains.end(),
        [](const TExtractDomain& a, const TExtractDomain& b) { return a.Name < b.Name; });
    // Built only after the sort: positions taken before it would point at the wrong domains.
    fieldIndex.reserve(static_cast<qsizetype>(c.Domains.size()));
    for (size_t i = 0; i < c.Domains.size(); ++i)
        fieldIndex.insert(c.Domains[i].Name, i);

    // Per field name, the dimensions in order with their bounds kept as text; a field without rows
    // here has no entry.
    forEachRow(pDb, pTr,
        QStringLiteral("SELECT RDB$FIELD_NAME, RDB$DIMENSION, RDB$LOWER_BOUND, RDB$UPPER_BOUND FROM "
                       "RDB$FIELD_DIMENSIONS ORDER BY RDB$FIELD_NAME, RDB$DIMENSION"),
        [&](Query& q) {
            c.Dimensions[str(q.Fields(0))].push_back(
                { num(q.Fields(1)), str(q.Fields(2)), str(q.Fields(3)) });
        });

    // What computed fields and views read: a computed field that reads
    // another object than its own table waits for it (written as a
    // placeholder first), a view comes after the views it reads.
    QHash<QString, QStringList> fieldReads; // computed field -> "type\nname"
    QHash<QString, QStringList> viewReads; // view -> relations
    // DISTINCT drops repeated rows of one dependency. Only dependents of type 1 (views) and 3
    // (computed fields, handled below) are asked for.
    forEachRow(pDb, pTr,
        QStringLiteral("SELECT DISTINCT RDB$DEPENDENT_NAME, RDB$DEPENDENT_TYPE, RDB$DEPENDED_ON_NAME, "
                       "RDB$DEPENDED_ON_TYPE FROM RDB$DEPENDENCIES WHERE RDB$DEPENDENT_TYPE IN (1, 3)"),
        [&](Query& q) {
            // The dependent name of a type-3 row is the field name, matched later against a
            // column's domain name.
            const QString dependent = str(q.Fields(0));
            const int dependentType = num(q.Fields(1));
            const QString on = str(q.Fields(2));
            const int onType = num(q.Fields(3));
            // A view keeps only what it reads of types 0 and 1, relations that can be tables or
            // views; other kinds of dependency are ignored.
            if (dependentType == 1) {
                if (onType == 0 || onType == 1)
                    viewReads[dependent] << on;
                return;
            }
            // Domains, character sets and collations exist before any table.
            if (onType != 9 && onType != 11 && onType != 17)
                fieldReads[dependent] << QString::number(onType) + QLatin1Char('\n') + on;
        });

    // Relations: tables in name order, views in the order of their id.
    QHash<QString, size_t> tableIndex;
    // viewIndex points into c.Views after the id sort, not into the vector views.
    QHash<QString, size_t> viewIndex;
    // Pairs a view with its id until the views are put in id order.
    struct TViewRow {
        int id;
        TExtractView view;
    };
    std::vector<TViewRow> views;
    forEachRow(pDb, pTr,
        QStringLiteral(
            "SELECT RDB$RELATION_NAME, RDB$OWNER_NAME, RDB$SYSTEM_FLAG, RDB$EXTERNAL_FILE, "
            "CASE WHEN RDB$VIEW_BLR IS NULL THEN 0 ELSE 1 END, RDB$FLAGS, RDB$RELATION_ID, "
            "RDB$VIEW_SOURCE, RDB$SECURITY_CLASS FROM RDB$RELATIONS WHERE (RDB$SYSTEM_FLAG <> 1 OR "
            "RDB$SYSTEM_FLAG IS NULL) ORDER BY RDB$RELATION_NAME"),
        [&](Query& q) {
            // Relations come in name order; every non-system relation, table or view, is entered
            // in RelationOwners even if it is not kept below.
            const QString name = str(q.Fields(0));
            const QString owner = str(q.Fields(1));
            c.RelationOwners.insert(name, owner);
            // Relations whose security class starts with "SQL$" are listed in GrantRelations,
            // whatever their kind.
            if (str(q.Fields(8)).startsWith(QLatin1StringView("SQL$")))
                c.GrantRelations << name;
            // No view BLR means a table. A relation with BLR is kept as a view only when RDB$FLAGS
            // is 1; otherwise it is neither a table nor a view here.
            if (num(q.Fields(4)) == 0) {
                TExtractTable t;
                t.Name = name;
                t.Owner = owner;
                t.SystemFlag = num(q.Fields(2));
                if (!q.Fields(3).IsNull())
                    t.ExternalFile = q.Fields(3).AsString();
                tableIndex.insert(name, c.Tables.size());
                c.Tables.push_back(std::move(t));
            } else if (num(q.Fields(5)) == 1) {
                TExtractView v;
                // RawName keeps the name untrimmed as stored, next to the trimmed Name.
                v.RawName = q.Fields(0).AsString();
                v.Name = name;
                v.Owner = owner;
                v.Source = optStr(q.Fields(7));
                views.push_back({ num(q.Fields(6)), std::move(v) });
            }
        });
    // The rows arrive in name order, and a stable sort keeps that order among equal ids.
    std::stable_sort(
        views.begin(), views.end(), [](const TViewRow& a, const TViewRow& b) { return a.id < b.id; });
    for (TViewRow& v : views) {
        // Views that read nothing of types 0 or 1 get an empty list.
        v.view.ReadsViews = viewReads.value(v.view.Name);
        viewIndex.insert(v.view.Name, c.Views.size());
        c.Views.push_back(std::move(v.view));
    }

    // Each NOT NULL constraint's names, keyed by relation and the column named in the
    // check-constraint row's trigger-name field; several constraints on one column stay in
    // constraint-name order.
    QHash<QString, QStringList> notNullNames; // "relation\ncolumn"
    forEachRow(pDb, pTr,
        QStringLiteral(
            "SELECT RCO.RDB$RELATION_NAME, CON.RDB$TRIGGER_NAME, RCO.RDB$CONSTRAINT_NAME FROM "
            "RDB$RELATION_CONSTRAINTS RCO JOIN RDB$CHECK_CONSTRAINTS CON ON CON.RDB$CONSTRAINT_NAME = "
            "RCO.RDB$CONSTRAINT_NAME WHERE RCO.RDB$CONSTRAINT_TYPE = 'NOT NULL' ORDER BY "
            "RCO.RDB$CONSTRAINT_NAME"),
        [&](Query& q) {
            // Key example: table T, column C gives "T\nC", the same key built for the column
            // lookup below.
            notNullNames[str(q.Fields(0)) + QLatin1Char('\n') + str(q.Fields(1))] << str(q.Fields(2));
        });

    // Columns by position, then name (NULL positions first, as the server
    // sorts); sorted here, per relation, rather than by the server.
    struct TPlace {
        // Position, with -1 for NULL; the name breaks ties, so (-1,"Z") comes before (0,"A"), and
        // (0,"A") comes before (0,"B").
        int position;
        QString name;
        bool operator<(const TPlace& o) const
        {
            return position != o.position ? position < o.position : name < o.name;
        }
    };
    // Sized to match c.Views and c.Tables, so indexes from viewIndex and tableIndex address them
    // directly.
    std::vector<std::vector<TPlace>> viewColumns(c.Views.size());
    std::vector<std::vector<TPlace>> tableColumns(c.Tables.size());
    forEachRow(pDb, pTr,
        QStringLiteral(
            "SELECT RFR.RDB$RELATION_NAME, RFR.RDB$FIELD_NAME, RFR.RDB$FIELD_SOURCE, "
            "RFR.RDB$DEFAULT_SOURCE, RFR.RDB$NULL_FLAG, RFR.RDB$COLLATION_ID, RFR.RDB$FIELD_POSITION FROM "
            "RDB$RELATION_FIELDS RFR WHERE RFR.RDB$SYSTEM_FLAG <> 1 OR RFR.RDB$SYSTEM_FLAG IS NULL"),
        [&](Query& q) {
            const QString relation = str(q.Fields(0));
            const QString column = str(q.Fields(1));
            // A NULL position becomes -1 so it sorts before every stored position.
            const int position = q.Fields(6).IsNull() ? -1 : q.Fields(6).AsInteger();
            // A view column only records its place and name; types and defaults come from the
            // view's own source.
            if (const auto v = viewIndex.constFind(relation); v != viewIndex.constEnd()) {
                viewColumns[*v].push_back({ position, column });
                return;
            }
            const auto t = tableIndex.constFind(relation);
            // Columns of relations that are neither kept tables nor kept views are ignored.
            if (t == tableIndex.constEnd())
                return;
            TExtractColumn col;
            col.Name = column;
            col.DomainName = str(q.Fields(2));
            // The table query joins the domain: a column without one is not listed.
            const auto f = fieldIndex.constFind(col.DomainName);
            // A domain missing from RDB$FIELDS drops the column.
            if (f == fieldIndex.constEnd())
                return;
            // The column's type is copied from its domain; system domains carry no sources but
            // still give the type.
            const TExtractDomain& domain = c.Domains[*f];
            col.Type = domain.Type;
            col.HasDimensions = domain.HasDimensions;
            if (const auto cmp = computed.constFind(col.DomainName); cmp != computed.constEnd()) {
                // A column whose domain is computed takes that field's source, which is
                // std::nullopt for a system field.
                col.Computed = true;
                col.ComputedSource = cmp->source;
                const QString ownTable = QStringLiteral("0\n") + relation;
                // ComputedReadsOthers is set when any read differs from the own table: reading
                // "0\nORDERS" from table ORDERS leaves it false, while reading another table or a
                // procedure sets it.
                for (const QString& read : fieldReads.value(col.DomainName))
                    if (read != ownTable)
                        col.ComputedReadsOthers = true;
            }
            // The column's own default, not the domain's; the domain's is in Type's owner, the
            // domain record.
            col.DefaultSource = optStr(q.Fields(3));
            col.NullFlag = num(q.Fields(4));
            col.DomainNullFlag = domain.NullFlag;
            // Collation of the column itself, std::nullopt when the column sets none.
            col.CollationId = optNum(q.Fields(5));
            // An empty list when the column has no named NOT NULL constraint.
            col.NotNullConstraints = notNullNames.value(relation + QLatin1Char('\n') + column);
            // Pushed together with the column, so tableColumns[t][i] always describes Columns[i];
            // the permutation below relies on that.
            tableColumns[*t].push_back({ position, column });
            c.Tables[*t].Columns.push_back(std::move(col));
        });
    // View columns are sorted by position, then name, and stored by name only.
    for (size_t v = 0; v < c.Views.size(); ++v) {
        std::sort(viewColumns[v].begin(), viewColumns[v].end());
        for (const TPlace& p : viewColumns[v])
            c.Views[v].Columns << p.name;
    }
    for (size_t t = 0; t < c.Tables.size(); ++t) {
        // The columns were read in the server's order; put them in place.
        std::vector<TExtractColumn>& columns = c.Tables[t].Columns;
        // Sorts the indexes rather than the columns, so each column moves once; example places
        // {(2,A),(0,B),(1,C)} give order {1,2,0}, so the columns become B, C, A.
        std::vector<size_t> order(columns.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        const std::vector<TPlace>& places = tableColumns[t];
        // The stable sort keeps the read order of places that are fully equal.
        std::stable_sort(
            order.begin(), order.end(), [&](size_t a, size_t b) { return places[a] < places[b]; });
        std::vector<TExtractColumn> sorted;
        sorted.reserve(columns.size());
        for (size_t i : order)
            sorted.push_back(std::move(columns[i]));
        // The moved-from columns left in the old vector are discarded here.
        columns = std::move(sorted);
    }

    // Primary keys and unique constraints, grouped by relation, then name. With no matching index,
    // the LEFT JOIN gives NULL, num makes it 0 and the flag false.
    forEachRow(pDb, pTr,
        QStringLiteral(
            "SELECT RC.RDB$RELATION_NAME, RC.RDB$CONSTRAINT_NAME, RC.RDB$CONSTRAINT_TYPE, "
            "RC.RDB$INDEX_NAME, IX.RDB$INDEX_TYPE FROM RDB$RELATION_CONSTRAINTS RC LEFT JOIN RDB$INDICES IX "
            "ON IX.RDB$INDEX_NAME = RC.RDB$INDEX_NAME WHERE RC.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' OR "
            "RC.RDB$CONSTRAINT_TYPE = 'UNIQUE' ORDER BY RC.RDB$RELATION_NAME, RC.RDB$CONSTRAINT_NAME"),
        [&](Query& q) {
            const auto t = tableIndex.constFind(str(q.Fields(0)));
            // Keys of relations that are not kept tables are dropped.
            if (t != tableIndex.constEnd())
                c.Tables[*t].Keys.push_back(
                    { str(q.Fields(1)), str(q.Fields(2)), str(q.Fields(3)), num(q.Fields(4)) == 1 });
        });

    // The segments of every index, put in the order of their position here
    // (the segments of the system's own indexes are few and never asked for).
    QHash<QString, std::vector<TPlace>> segments;
    // Reads the segments of every index, the system's included; index names are the keys, padded
    // names trimmed.
    forEachRow(pDb, pTr,
        QStringLiteral("SELECT RDB$INDEX_NAME, RDB$FIELD_NAME, RDB$FIELD_POSITION FROM RDB$INDEX_SEGMENTS"),
        [&](Query& q) {
            segments[str(q.Fields(0))].push_back(
                { q.Fields(2).IsNull() ? -1 : q.Fields(2).AsInteger(), str(q.Fields(1)) });
        });
    // One entry per index that has segments; an index without rows has no entry.
    c.IndexSegments.reserve(segments.size());
    for (auto it = segments.begin(); it != segments.end(); ++it) {
        // Sorted by position only: NULL positions (-1) come first, and equal positions keep the
        // read order.
        std::stable_sort(
            it->begin(), it->end(), [](const TPlace& a, const TPlace& b) { return a.position < b.position; });
        QStringList& columns = c.IndexSegments[it.key()];
        for (const TPlace& p : *it)
            columns << p.name;
    }

    // Indexes of the tables that back no constraint, by table and name.
    QSet<QString> constraintIndexes;
    // Indexes named by any relation constraint are left out of the index list below, since each is
    // created with its constraint.
    forEachRow(pDb, pTr,
        QStringLiteral(
            "SELECT RDB$INDEX_NAME FROM RDB$RELATION_CONSTRAINTS WHERE RDB$INDEX_NAME IS NOT NULL"),
        [&](Query& q) { constraintIndexes.insert(str(q.Fields(0))); });
    forEachRow(pDb, pTr,
        QStringLiteral("SELECT RDB$RELATION_NAME, RDB$INDEX_NAME, RDB$UNIQUE_FLAG, RDB$INDEX_TYPE, "
                       "RDB$SEGMENT_COUNT, RDB$EXPRESSION_SOURCE, RDB$INDEX_INACTIVE FROM RDB$INDICES WHERE "
                       "RDB$SYSTEM_FLAG <> 1 OR RDB$SYSTEM_FLAG IS NULL"),
        [&](Query& q) {
            const QString relation = str(q.Fields(0));
            const QString name = str(q.Fields(1));
            // Only indexes of kept tables that back no constraint; indexes of views and of
            // unlisted relations are skipped.
            if (!tableIndex.contains(relation) || constraintIndexes.contains(name))
                return;
            // The expression source stays optional and untrimmed, and the inactive flag is true
            // only when stored as 1.
            c.Indexes.push_back({ relation, name, num(q.Fields(2)), num(q.Fields(3)), num(q.Fields(4)),
                optStr(q.Fields(5)), num(q.Fields(6)) == 1 });
        });
    // The server sends these rows unordered; they are sorted by table, then index name.
    std::sort(c.Indexes.begin(), c.Indexes.end(), [](const TExtractIndex& a, const TExtractIndex& b) {
        return a.Relation != b.Relation ? a.Relation < b.Relation : a.Name < b.Name;
    });

    // Foreign keys with the table and index they reference; the update and delete rules stay
    // optional, and a missing index on the referencing side gives false.
    forEachRow(pDb, pTr,
        QStringLiteral(
            "SELECT RELC1.RDB$RELATION_NAME, RELC1.RDB$CONSTRAINT_NAME, RELC1.RDB$INDEX_NAME, "
            "RELC2.RDB$RELATION_NAME, RELC2.RDB$INDEX_NAME, REFC.RDB$UPDATE_RULE, REFC.RDB$DELETE_RULE, "
            "IX.RDB$INDEX_TYPE FROM RDB$REF_CONSTRAINTS REFC JOIN RDB$RELATION_CONSTRAINTS RELC1 ON "
            "REFC.RDB$CONSTRAINT_NAME = RELC1.RDB$CONSTRAINT_NAME JOIN RDB$RELATION_CONSTRAINTS RELC2 ON "
            "REFC.RDB$CONST_NAME_UQ = RELC2.RDB$CONSTRAINT_NAME LEFT JOIN RDB$INDICES IX ON "
            "IX.RDB$INDEX_NAME = RELC1.RDB$INDEX_NAME WHERE RELC1.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY' AND "
            "(RELC2.RDB$CONSTRAINT_TYPE = 'UNIQUE' OR RELC2.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY') ORDER BY "
            "RELC1.RDB$RELATION_NAME, RELC1.RDB$CONSTRAINT_NAME"),
        [&](Query& q) {
            c.ForeignKeys.push_back({ str(q.Fields(0)), str(q.Fields(1)), str(q.Fields(2)), str(q.Fields(3)),
                str(q.Fields(4)), optStr(q.Fields(5)), optStr(q.Fields(6)), num(q.Fields(7)) == 1 });
        });

    forEachRow(pDb, pTr,
        QStringLiteral("SELECT RDB$GENERATOR_NAME, RDB$INITIAL_VALUE, RDB$GENERATOR_INCREMENT FROM "
                       "RDB$GENERATORS WHERE (RDB$SYSTEM_FLAG IS NULL OR RDB$SYSTEM_FLAG <> 1) ORDER BY "
                       "RDB$GENERATOR_NAME"),
        [&](Query& q) {
            // A NULL initial value becomes 0 (read as 64-bit) and a NULL increment becomes 1.
            c.Generators.push_back({ str(q.Fields(0)), q.Fields(1).IsNull() ? 0 : q.Fields(1).AsInt64(),
                q.Fields(2).IsNull() ? 1 : q.Fields(2).AsInteger() });
        });

    // Checks come from the triggers of type 1 that belong to a check constraint still listed as a
    // relation constraint, in constraint-name order.
    forEachRow(pDb, pTr,
        QStringLiteral(
            "SELECT TRG.RDB$RELATION_NAME, CHK.RDB$CONSTRAINT_NAME, TRG.RDB$TRIGGER_NAME, "
            "TRG.RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS TRG JOIN RDB$CHECK_CONSTRAINTS CHK ON "
            "TRG.RDB$TRIGGER_NAME = CHK.RDB$TRIGGER_NAME WHERE TRG.RDB$TRIGGER_TYPE = 1 AND EXISTS (SELECT "
            "RDB$CONSTRAINT_NAME FROM RDB$RELATION_CONSTRAINTS RELC WHERE CHK.RDB$CONSTRAINT_NAME = "
            "RELC.RDB$CONSTRAINT_NAME) ORDER BY CHK.RDB$CONSTRAINT_NAME"),
        [&](Query& q) {
            c.Checks.push_back({ str(q.Fields(0)), str(q.Fields(1)), str(q.Fields(2)), optStr(q.Fields(3)) });
        });

    forEachRow(pDb, pTr,
        QStringLiteral(
            "SELECT RDB$EXCEPTION_NAME, RDB$MESSAGE FROM RDB$EXCEPTIONS ORDER BY RDB$EXCEPTION_NAME"),
        [&](Query& q) {
            // The message is kept as bytes as stored, with no character-set decoding.
            c.Exceptions.push_back({ str(q.Fields(0)), q.Fields(1).AsBytes() });
        });

    // Stand-alone procedures only (packaged ones belong to their package).
    QHash<QString, size_t> procedureIndex;
    // procedureIndex gives each procedure's slot, taken before push_back as for functions.
    forEachRow(pDb, pTr,
        QStringLiteral(
            "SELECT RDB$PROCEDURE_NAME, RDB$OWNER_NAME, RDB$PROCEDURE_SOURCE FROM RDB$PROCEDURES WHERE "
            "RDB$PACKAGE_NAME IS NULL AND (RDB$SYSTEM_FLAG <> 1 OR RDB$SYSTEM_FLAG IS NULL) ORDER BY "
            "RDB$PROCEDURE_NAME"),
        [&](Query& q) {
            TExtractProcedure p;
            p.Name = str(q.Fields(0));
            p.Owner = str(q.Fields(1));
            p.Source = optStr(q.Fields(2));
            procedureIndex.insert(p.Name, c.Procedures.size());
            c.Procedures.push_back(std::move(p));
        });
    // Skipped when no procedure was kept, since every parameter row would be dropped.
    if (!c.Procedures.empty()) {
        forEachRow(pDb, pTr,
            QStringLiteral(
                "SELECT PRM.RDB$PROCEDURE_NAME, PRM.RDB$PARAMETER_NAME, PRM.RDB$PARAMETER_TYPE, "
                "PRM.RDB$COLLATION_ID, FLD.RDB$FIELD_TYPE, FLD.RDB$FIELD_SUB_TYPE, FLD.RDB$FIELD_SCALE, "
                "FLD.RDB$FIELD_LENGTH, FLD.RDB$CHARACTER_LENGTH, FLD.RDB$FIELD_PRECISION, "
                "FLD.RDB$SEGMENT_LENGTH, FLD.RDB$CHARACTER_SET_ID, FLD.RDB$COLLATION_ID, "
                "PRM.RDB$FIELD_SOURCE, PRM.RDB$PARAMETER_MECHANISM, PRM.RDB$RELATION_NAME, "
                "PRM.RDB$FIELD_NAME, PRM.RDB$NULL_FLAG, PRM.RDB$DEFAULT_SOURCE FROM RDB$PROCEDURE_PARAMETERS "
                "PRM JOIN RDB$FIELDS FLD ON PRM.RDB$FIELD_SOURCE = FLD.RDB$FIELD_NAME WHERE "
                "PRM.RDB$PACKAGE_NAME IS NULL ORDER BY PRM.RDB$PROCEDURE_NAME, PRM.RDB$PARAMETER_TYPE, "
                "PRM.RDB$PARAMETER_NUMBER"),
            [&](Query& q) {
                // The join to RDB$FIELDS drops parameters whose field source has no field row;
                // parameters of unknown procedures are dropped here.
                const auto it = procedureIndex.constFind(str(q.Fields(0)));
                if (it == procedureIndex.constEnd())
                    return;
                TExtractParameter p;
                p.Name = str(q.Fields(1));
                // The parameter's own collation, next to Type.CollationId, which comes from its
                // field.
                p.CollationId = optNum(q.Fields(3));
                p.Type.FieldType = num(q.Fields(4));
                p.Type.SubType = num(q.Fields(5));
                p.Type.Scale = num(q.Fields(6));
                p.Type.Length = num(q.Fields(7));
                p.Type.CharacterLength = optNum(q.Fields(8));
                p.Type.Precision = optNum(q.Fields(9));
                p.Type.SegmentLength = num(q.Fields(10));
                p.Type.CharacterSetId = optNum(q.Fields(11));
                p.Type.CollationId = optNum(q.Fields(12));
                p.FieldSource = str(q.Fields(13));
                // TypeOf is true only when the stored mechanism is 1.
                p.TypeOf = num(q.Fields(14)) == 1;
                p.RelationName = str(q.Fields(15));
                p.FieldName = str(q.Fields(16));
                p.NullFlag = num(q.Fields(17));
                // Unlike the other sources read here, the default source is trimmed.
                if (!q.Fields(18).IsNull())
                    p.DefaultSource = q.Fields(18).AsString().trimmed();
                // Parameter type 0 goes to Inputs and any other value to Outputs; the query order
                // keeps each list in parameter-number order.
                TExtractProcedure& proc = c.Procedures[*it];
                (num(q.Fields(2)) == 0 ? proc.Inputs : proc.Outputs).push_back(std::move(p));
            });
    }

    // Triggers of tables and views; database and DDL triggers have no
    // relation and are not listed.
    forEachRow(pDb, pTr,
        QStringLiteral(
            "SELECT TRG.RDB$RELATION_NAME, TRG.RDB$TRIGGER_NAME, TRG.RDB$TRIGGER_TYPE, "
            "TRG.RDB$TRIGGER_SEQUENCE, TRG.RDB$TRIGGER_INACTIVE, TRG.RDB$FLAGS, TRG.RDB$TRIGGER_SOURCE "
            "FROM RDB$TRIGGERS TRG JOIN RDB$RELATIONS REL ON TRG.RDB$RELATION_NAME = REL.RDB$RELATION_NAME "
            "WHERE (REL.RDB$SYSTEM_FLAG <> 1 OR REL.RDB$SYSTEM_FLAG IS NULL) AND (TRG.RDB$SYSTEM_FLAG = 0 OR "
            "TRG.RDB$SYSTEM_FLAG IS NULL) AND NOT EXISTS (SELECT * FROM RDB$CHECK_CONSTRAINTS CHK WHERE "
            "TRG.RDB$TRIGGER_NAME = CHK.RDB$TRIGGER_NAME) ORDER BY TRG.RDB$RELATION_NAME, "
            "TRG.RDB$TRIGGER_TYPE, TRG.RDB$TRIGGER_SEQUENCE, TRG.RDB$TRIGGER_NAME"),
        [&](Query& q) {
            // Check-constraint triggers are excluded by NOT EXISTS, since they are read with the
            // checks; a NULL inactive flag stays std::nullopt.
            c.Triggers.push_back({ str(q.Fields(0)), str(q.Fields(1)), num(q.Fields(2)), num(q.Fields(3)),
                optNum(q.Fields(4)), num(q.Fields(5)), optStr(q.Fields(6)) });
        });

    // RDB$ADMIN is the server's own role.
    forEachRow(pDb, pTr,
        QStringLiteral("SELECT RDB$ROLE_NAME, RDB$OWNER_NAME FROM RDB$ROLES WHERE RDB$SYSTEM_FLAG IS NULL OR "
                       "RDB$SYSTEM_FLAG = 0 ORDER BY RDB$ROLE_NAME"),
        [&](Query& q) {
            // Roles of the user, in name order, with their owners.
            c.Roles.push_back({ str(q.Fields(0)), str(q.Fields(1)) });
        });

    // Privileges on names starting with RDB$, MON$ or SEC$ are never read.
    forEachRow(pDb, pTr,
        QStringLiteral(
            "SELECT RDB$USER, RDB$GRANT_OPTION, RDB$FIELD_NAME, RDB$USER_TYPE, RDB$PRIVILEGE, "
            "RDB$RELATION_NAME, RDB$OBJECT_TYPE FROM RDB$USER_PRIVILEGES WHERE RDB$RELATION_NAME NOT "
            "STARTING WITH 'RDB$' AND RDB$RELATION_NAME NOT STARTING WITH 'MON$' AND RDB$RELATION_NAME "
            "NOT STARTING WITH 'SEC$'"),
        [&](Query& q) {
            TExtractPrivilege p;
            p.User = str(q.Fields(0));
            p.Privilege = str(q.Fields(4));
            p.RelationName = str(q.Fields(5));
            p.ObjectType = num(q.Fields(6));
            // The owner's own privileges on a table or view, most of the
            // rows, are never written (and created again with the table).
            if (p.ObjectType != 5 && p.Privilege != QLatin1StringView("M")) {
                const auto owner = c.RelationOwners.constFind(p.RelationName);
                // RelationOwners holds only non-system relations, so a privilege on any other name
                // is always kept.
                if (owner != c.RelationOwners.constEnd() && *owner == p.User)
                    return;
            }
            // Filled only for rows that pass the owner filter; a NULL grant option stays
            // std::nullopt.
            p.GrantOption = optNum(q.Fields(1));
            // A NULL field name leaves FieldName unset, while a present one is trimmed.
            if (!q.Fields(2).IsNull())
                p.FieldName = str(q.Fields(2));
            p.UserType = num(q.Fields(3));
            c.Privileges.push_back(std::move(p));
        });

    // Descriptions of the objects of the user; the writer keeps those of
    // the objects it writes.
    forEachRow(pDb, pTr,
        QStringLiteral(
            "SELECT 'DATABASE', CAST('' AS CHAR(63)), CAST('' AS CHAR(63)), RDB$DESCRIPTION FROM "
            "RDB$DATABASE "
            "WHERE RDB$DESCRIPTION IS NOT NULL "
            "UNION ALL SELECT 'DOMAIN', RDB$FIELD_NAME, '', RDB$DESCRIPTION FROM RDB$FIELDS WHERE "
            "RDB$DESCRIPTION IS NOT NULL AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
            "UNION ALL SELECT IIF(RDB$VIEW_BLR IS NULL, 'TABLE', 'VIEW'), RDB$RELATION_NAME, '', "
            "RDB$DESCRIPTION FROM RDB$RELATIONS WHERE RDB$DESCRIPTION IS NOT NULL AND "
            "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
            "UNION ALL SELECT 'COLUMN', RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$DESCRIPTION FROM "
            "RDB$RELATION_FIELDS WHERE RDB$DESCRIPTION IS NOT NULL AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
            "UNION ALL SELECT 'PROCEDURE', RDB$PROCEDURE_NAME, '', RDB$DESCRIPTION FROM RDB$PROCEDURES "
            "WHERE RDB$DESCRIPTION IS NOT NULL AND RDB$PACKAGE_NAME IS NULL "
            "UNION ALL SELECT 'PARAMETER', RDB$PROCEDURE_NAME, RDB$PARAMETER_NAME, RDB$DESCRIPTION FROM "
            "RDB$PROCEDURE_PARAMETERS WHERE RDB$DESCRIPTION IS NOT NULL AND RDB$PACKAGE_NAME IS NULL "
            "UNION ALL SELECT 'TRIGGER', RDB$TRIGGER_NAME, '', RDB$DESCRIPTION FROM RDB$TRIGGERS WHERE "
            "RDB$DESCRIPTION IS NOT NULL AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
            "UNION ALL SELECT 'EXCEPTION', RDB$EXCEPTION_NAME, '', RDB$DESCRIPTION FROM RDB$EXCEPTIONS "
            "WHERE RDB$DESCRIPTION IS NOT NULL "
            "UNION ALL SELECT 'SEQUENCE', RDB$GENERATOR_NAME, '', RDB$DESCRIPTION FROM RDB$GENERATORS "
            "WHERE RDB$DESCRIPTION IS NOT NULL AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
            "UNION ALL SELECT 'INDEX', RDB$INDEX_NAME, '', RDB$DESCRIPTION FROM RDB$INDICES WHERE "
            "RDB$DESCRIPTION IS NOT NULL AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
            "UNION ALL SELECT 'ROLE', RDB$ROLE_NAME, '', RDB$DESCRIPTION FROM RDB$ROLES WHERE "
            "RDB$DESCRIPTION IS NOT NULL AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
            "UNION ALL SELECT 'EXTERNAL FUNCTION', RDB$FUNCTION_NAME, '', RDB$DESCRIPTION FROM "
            "RDB$FUNCTIONS WHERE RDB$DESCRIPTION IS NOT NULL AND RDB$PACKAGE_NAME IS NULL AND "
            "RDB$LEGACY_FLAG = 1 "
            "UNION ALL SELECT 'FILTER', RDB$FUNCTION_NAME, '', RDB$DESCRIPTION FROM RDB$FILTERS WHERE "
            "RDB$DESCRIPTION IS NOT NULL"),
        [&](Query& q) {
            // One row per described object: kind, name, then a column or parameter name, or blank.
            // The CHAR(63) blanks are trimmed away, while the description text itself stays
            // untrimmed.
            c.Descriptions.push_back(
                { str(q.Fields(0)), str(q.Fields(1)), str(q.Fields(2)), q.Fields(3).AsString() });
        });
    // Returned by value; the hashes used only for joining are dropped here.
    return c;
}

namespace {

// A text that an SQL script cannot carry as it is: control characters
// (TAB aside) stop a script runner or change on the way (a lone line feed).
bool holdsControlCharacters(const QString& text)
{
    // "a\tb" is accepted, while "a\nb" or a DEL character returns true and sends the caller to the
    // byte path.
    for (const QChar c : text)
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7F)
            return true;
    return false;
}

} // namespace

// pTable is the catalogue name, bound as a query parameter, while pTableIdentifier is the form
// pasted into SQL text, so it must already be quoted for the dialect.
TExtractTableData p_ReadExtractData(
    qd::fb::Database& pDb, qd::fb::Transaction& pTr, const QString& pTable, const QString& pTableIdentifier)
{
    TExtractTableData data;
    data.Table = pTable;

    // The character set each column stores its text in: a value that goes
    // out as bytes must be the bytes of that set, not of the connection's.
    QHash<QString, QString> storageCharset;
    {
        // Only columns whose field has a character-set id appear, because of the inner joins;
        // others give an empty storage name later.
        Query q(&pDb, &pTr);
        q.SetSQLText(QStringLiteral("SELECT RF.RDB$FIELD_NAME, CS.RDB$CHARACTER_SET_NAME FROM "
                                    "RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F "
                                    "ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE JOIN RDB$CHARACTER_SETS CS ON "
                                    "CS.RDB$CHARACTER_SET_ID = "
                                    "F.RDB$CHARACTER_SET_ID WHERE RF.RDB$RELATION_NAME = :T"));
        // Bound as a parameter, so the name needs no quoting here.
        q.ParamByName(QStringLiteral("T")).SetAsString(pTable);
        q.ExecQuery();
        while (!q.Eof()) {
            storageCharset.insert(str(q.Fields(0)), str(q.Fields(1)));
            q.Next();
        }
        q.Close();
    }

    Query q(&pDb, &pTr);
    q.SetSQLText(QStringLiteral("SELECT * FROM ") + pTableIdentifier);
    // Prepared only, not run, to learn the column count and types before any row is fetched.
    q.Prepare();
    const int count = q.FieldCount();
    bool times = false;
    for (int i = 0; i < count; ++i) {
        Field& f = q.Fields(i);
        // An empty SQL name falls back to the field's own name, e.g. for an expression column.
        data.Columns.push_back({ f.SqlName().isEmpty() ? f.Name() : f.SqlName(), f.SqlType(), f.Scale() });
        // 510 and 560 are the two types treated as times in this function.
        times = times || f.SqlType() == 510 || f.SqlType() == 560;
    }
    // Times carry four decimals of a second; their text keeps them all.
    if (times) {
        QStringList list;
        for (const TExtractDataColumn& c : data.Columns) {
            // Names are quoted for the connection's dialect, since they are pasted into SQL text.
            const QString name = p_FormatIdentifier(c.Name, pDb.SQLDialect);
            list << ((c.SqlType == 510 || c.SqlType == 560)
                    ? QStringLiteral("CAST(%1 AS VARCHAR(24))").arg(name)
                    : name);
        }
        // Same columns in the same order, so data.Columns and the field indexes still match. The
        // switch uses the types stored in data.Columns, not the text type of the cast, so times
        // still reach their own case.
        q.SetSQLText(
            QStringLiteral("SELECT %1 FROM %2").arg(list.join(QLatin1StringView(", ")), pTableIdentifier));
    }
    q.ExecQuery();
    // Read once; compared below with each column's storage set.
    const QString connectionCharset = pDb.Charset();
    while (!q.Eof()) {
        std::vector<QVariant> row;
        row.reserve(count);
        for (int i = 0; i < count; ++i) {
            Field& f = q.Fields(i);
            const int type = data.Columns[i].SqlType;
            // Types 520 and 540 are never read; they give an empty QVariant, like NULL.
            if (f.IsNull() || type == 520 || type == 540) {
                row.emplace_back();
                continue;
            }
            switch (type) {
            case 448:
            case 452: {
                // OCTETS comes as it is stored; NONE as stored too, and any
                // other set in the connection's.
                if (f.CharSet() == 1) {
                    row.emplace_back(f.AsBytes());
                    break;
                }
                QString text;
                bool decoded = true;
                // AsString can throw FbError on bytes that are not valid in the connection's set;
                // the value then goes out as bytes.
                try {
                    text = f.AsString();
                } catch (const qd::fb::FbError&) {
                    // Bytes of a NONE column that are no text of the connection's set.
                    decoded = false;
                }
                // The common case: decoded text without control characters stays a QString.
                if (decoded && !holdsControlCharacters(text)) {
                    row.emplace_back(text);
                    break;
                }
                const QString storage = storageCharset.value(data.Columns[i].Name);
                // Bytes as fetched in these cases: text that did not decode, character set 0,
                // storage set unknown, or storage set equal to the connection's, where the fetched
                // bytes are already in the storage set.
                if (!decoded || f.CharSet() == 0 || storage.isEmpty() || storage == connectionCharset) {
                    row.emplace_back(f.AsBytes());
                    break;
                }
                // Re-encodes from UTF-8 into the storage set; example: a column stored in WIN1251
                // holding "a\nb" on a UTF8 connection goes out as its WIN1251 bytes.
                const QByteArray utf8 = text.toUtf8();
                const qd::text::Converter toStorage(
                    "UTF-8", qd::text::iconvNameForFirebird(storage.toStdString()));
                const std::string bytes = toStorage.convert(std::string_view(utf8.constData(), utf8.size()));
                row.emplace_back(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
                break;
            }
            case 510:
            case 560:
                // The text of the VARCHAR(24) cast, with its padding trimmed.
                row.emplace_back(f.AsString().trimmed());
                break;
            case 570:
                // Date-only values become a date, with no time part.
                row.emplace_back(f.AsDate());
                break;
            case 480:
            case 482:
            case 530:
                // Floating types are read as double, with that type's rounding.
                row.emplace_back(f.AsDouble());
                break;
            case 496:
            case 500:
            case 580:
                // A scaled value as its exact decimal text.
                if (f.Scale() != 0)
                    row.emplace_back(f.AsString());
                else
                    row.emplace_back(f.AsInt64());
                break;
            case 32764:
                row.emplace_back(f.AsBoolean());
                break;
            default:
                // Written as the "Invalid data conversion." of the writer.
                row.emplace_back(f.AsBytes());
                break;
            }
        }
        // Each row has exactly count entries, one per entry of data.Columns.
        data.Rows.push_back(std::move(row));
        q.Next();
    }
    // The whole table is held in memory before returning; rows are read in the server's order,
    // with no ORDER BY.
    q.Close();
    return data;
}
