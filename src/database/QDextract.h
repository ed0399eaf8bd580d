#pragma once
// TFIBExtract: writes the SQL data-definition script of an open Firebird
// database into Items. ExtractObject reads the system tables once
// (QDextractCatalog.h) and leaves the text to the writer (QDextractWriter.h).

#include "database/QDextractWriter.h"

#include <QString>
#include <QStringList>

namespace qd::fb {
class Database;
class Transaction;
} // namespace qd::fb

class TFIBExtract {
public:
    TFIBExtract() = default;
    explicit TFIBExtract(qd::fb::Database* pDatabase);
    explicit TFIBExtract(qd::fb::Transaction* pTransaction);

    qd::fb::Database* Database() const { return FDatabase; }
    // A new database brings its default transaction when none is set.
    void SetDatabase(qd::fb::Database* pDatabase);
    qd::fb::Transaction* Transaction() const { return FTransaction; }
    // A new transaction brings its default database when none is set.
    void SetTransaction(qd::fb::Transaction* pTransaction);

    // Stored only: the queries leave system objects out in every section.
    bool ShowSystem = false;

    const QStringList& Items() const { return FMetaData; }

    // Fills Items (cleared first). Starts the transaction when it is not
    // active and commits it at the end; a whole-database script connects a
    // closed database and disconnects it again. Errors of the database pass,
    // with the transaction left as it was.
    void ExtractObject(TExtractObjectTypes ObjectType, const QString& ObjectName = QString(),
        const TExtractTypes& ExtractTypes = {});

    QString GetArrayField(const QString& FieldName);
    QString GetFieldType(
        int FieldType, int FieldSubType, int FieldScale, int FieldSize, int FieldPrec, int FieldLen);
    static QString GetTriggerType(int TriggerType) { return p_TriggerTypeText(TriggerType); }
    QString GetCharacterSets(short CharSetId, short Collation, bool CollateOnly);

private:
    // Reads the catalogue inside the writer's transaction.
    TExtractCatalog ReadCatalog();

    qd::fb::Database* FDatabase = nullptr;
    qd::fb::Transaction* FTransaction = nullptr;
    QStringList FMetaData;
};
