/*
 * Produces DDL script text for a database through TFIBExtract. It reads a catalog of the metadata
 * in the object's transaction, adds one table's data when asked, and lets TDdlWriter write the
 * script into FMetaData. The database and the transaction each fill in the other when only one is
 * given. TOwnTransaction starts the transaction only when it is inactive and commits only what it
 * started, so a caller's open transaction is left alone.
 */
#include "database/QDextract.h"

#include "platform/firebird/fbdb.h"

namespace {

// Starts the transaction when it is not active and commits it again at the
// normal end of the operation that started it.
class TOwnTransaction {
public:
    // started_ records whether this object started the transaction, so an active transaction of
    // the caller is neither restarted nor committed here.
    explicit TOwnTransaction(qd::fb::Transaction& tr)
        : tr_(tr)
        , started_(!tr.Active())
    {
        if (started_)
            tr_.StartTransaction();
    }
    // Clearing started_ makes a second call do nothing.
    void commit()
    {
        if (started_ && tr_.Active())
            tr_.Commit();
        started_ = false;
    }

private:
    qd::fb::Transaction& tr_;
    bool started_;
};

} // namespace

TFIBExtract::TFIBExtract(qd::fb::Database* pDatabase) { SetDatabase(pDatabase); }

TFIBExtract::TFIBExtract(qd::fb::Transaction* pTransaction) { SetTransaction(pTransaction); }

// Setting the same pointer again changes nothing. The default transaction is taken only when no
// transaction is set, so one set earlier is kept.
void TFIBExtract::SetDatabase(qd::fb::Database* pDatabase)
{
    if (pDatabase == FDatabase)
        return;
    FDatabase = pDatabase;
    if (!FTransaction && pDatabase)
        FTransaction = &pDatabase->DefaultTransaction();
}

// The database is taken from the transaction only when none is set yet.
void TFIBExtract::SetTransaction(qd::fb::Transaction* pTransaction)
{
    if (pTransaction == FTransaction)
        return;
    FTransaction = pTransaction;
    if (!FDatabase && pTransaction)
        FDatabase = pTransaction->DefaultDatabase();
}

TExtractCatalog TFIBExtract::ReadCatalog() { return p_ReadExtractCatalog(*FDatabase, *FTransaction); }

void TFIBExtract::ExtractObject(
    TExtractObjectTypes ObjectType, const QString& ObjectName, const TExtractTypes& ExtractTypes)
{
    // The check comes before Open, so nothing is opened or cleared when either pointer is missing.
    if (!FDatabase || !FTransaction)
        throw qd::fb::FbError(0, 0, QStringLiteral("Database not assigned"));
    FMetaData.clear();
    // The whole script connects a closed database for its own duration.
    const bool connected = ObjectType == eoDatabase && !FDatabase->Connected();
    if (connected)
        FDatabase->Open();
    TOwnTransaction own(*FTransaction);
    TExtractCatalog catalog = ReadCatalog();
    // Data is read for eoData, or for a named eoTable when etData is asked for. The data joins the
    // catalog before the writer is built.
    const bool withData = ObjectType == eoData
        || (ObjectType == eoTable && !ObjectName.isEmpty() && ExtractTypes.contains(etData));
    if (withData)
        catalog.Data.push_back(p_ReadExtractData(
            *FDatabase, *FTransaction, ObjectName, p_FormatIdentifier(ObjectName, FDatabase->SQLDialect)));
    TDdlWriter writer(catalog);
    try {
        writer.Extract(ObjectType, ObjectName, ExtractTypes);
    } catch (...) {
        // Items keeps what was written up to the error.
        FMetaData = writer.Items();
        throw;
    }
    FMetaData = writer.Items();
    // The commit comes before Close, so the transaction this call started ends while the database
    // is still open.
    own.commit();
    if (connected)
        FDatabase->Close();
}

QString TFIBExtract::GetArrayField(const QString& FieldName)
{
    TOwnTransaction own(*FTransaction);
    const TExtractCatalog catalog = ReadCatalog();
    own.commit();
    return TDdlWriter(catalog).GetArrayField(FieldName);
}

QString TFIBExtract::GetFieldType(
    int FieldType, int FieldSubType, int FieldScale, int FieldSize, int FieldPrec, int FieldLen)
{
    // No catalog is read here: the writer needs only the ODS major version, which is 0 when no
    // database is set.
    TExtractCatalog catalog;
    catalog.Info.OdsMajor = FDatabase ? FDatabase->Info().odsMajor : 0;
    return TDdlWriter(catalog).GetFieldType(
        FieldType, FieldSubType, FieldScale, FieldSize, FieldPrec, FieldLen);
}

QString TFIBExtract::GetCharacterSets(short CharSetId, short Collation, bool CollateOnly)
{
    TOwnTransaction own(*FTransaction);
    const TExtractCatalog catalog = ReadCatalog();
    own.commit();
    return TDdlWriter(catalog).GetCharacterSets(CharSetId, Collation, CollateOnly);
}
