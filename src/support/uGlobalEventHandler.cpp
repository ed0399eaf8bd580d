/*
 * Keeps the host's registration in one function-local static and answers each TGeh question from
 * it. When a callback is missing, a question either raises a qd::Exception with a fixed message or
 * gives an empty answer, as pException asks. p_Inicialization checks every required part before
 * storing any, so a failed call leaves the earlier registration in place, and p_Reset swaps in an
 * empty one. DataSet and Query build a new transaction on the host's database and hand out the
 * dataset or query through an aliasing shared_ptr that keeps that transaction alive.
 */
#include "support/uGlobalEventHandler.h"

#include "all/QDfunc/qdexception.h"
#include "platform/firebird/fbdataset.h"
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"

namespace {

// Until p_Inicialization runs, kodProg is empty and every callback is an empty std::function; the
// getters test the callbacks for emptiness to tell registered from not.
struct Registration {
    QString kodProg;
    TGehGetDatabase getDb;
    TGehGetString getUserLogin;
    TGehGetColor getColorRequired;
    TGehGetBoolean getExportsAllow;
};

Registration& registration()
{
    // Built on first use, so a question asked during static initialisation of another unit still
    // finds the object.
    static Registration r;
    return r;
}

// The getters and p_Inicialization share these texts, so a host gets the same message whether it
// registered badly or never registered.
const QString kNoUser = QStringLiteral("Není definován odkaz na uživatele");
const QString kNoKodProg = QStringLiteral("Není definován kód programu");
const QString kNoDatabase = QStringLiteral("Není definován odkaz na databázi");
const QString kNoColor = QStringLiteral("Není definován odkaz na povinnou barvu");
const QString kNoExports = QStringLiteral("Není definována funkce pro zjištění zda je povolen export");

// The dataset's transaction belongs to the host's database: a transaction
// without one cannot start, so the dataset could never be opened.
struct DataSetBundle {
    explicit DataSetBundle(qd::fb::Database* db)
        : tr(db)
    {
    }
    // Declared before ds, so ds is destroyed first, while the transaction it points at still
    // exists.
    qd::fb::Transaction tr;
    qd::fb::DataSet ds;
};

struct QueryBundle {
    explicit QueryBundle(qd::fb::Database* db)
        : tr(db)
    {
    }
    // In the same order as DataSetBundle: q is destroyed before the transaction it was given.
    qd::fb::Transaction tr;
    qd::fb::Query q;
};

} // namespace

QString TGeh::UserLogin(bool pException)
{
    const Registration& r = registration();
    // Only a callback that was never registered raises; a registered callback that leaves the
    // login empty yields an empty string without error.
    if (!r.getUserLogin) {
        if (pException)
            throw qd::Exception(kNoUser);
        return {};
    }
    QString login;
    r.getUserLogin(login);
    return login;
}

QString TGeh::KodProg(bool pException)
{
    const QString& kod = registration().kodProg;
    // The code raises only when it is empty and raising was asked; otherwise any stored code,
    // empty included, is returned.
    if (kod.isEmpty() && pException)
        throw qd::Exception(kNoKodProg);
    return kod;
}

qd::fb::Database* TGeh::Database(bool pException)
{
    const Registration& r = registration();
    if (!r.getDb) {
        if (pException)
            throw qd::Exception(kNoDatabase);
        return nullptr;
    }
    qd::fb::Database* db = nullptr;
    r.getDb(db);
    return db;
}

std::shared_ptr<qd::fb::DataSet> TGeh::DataSet(bool /*pException*/)
{
    // Database(true) raises when no database callback is registered, whatever pException says;
    // this check only catches a callback that hands back null.
    qd::fb::Database* db = Database(true);
    if (!db)
        return nullptr;
    auto bundle = std::make_shared<DataSetBundle>(db);
    bundle->ds.SetDatabase(db);
    bundle->ds.SetTransaction(&bundle->tr);
    // Aliasing constructor: the pointer is &bundle->ds but shares ownership of the whole bundle,
    // so the transaction lives as long as any copy of the returned pointer.
    return std::shared_ptr<qd::fb::DataSet>(bundle, &bundle->ds);
}

std::shared_ptr<qd::fb::Query> TGeh::Query(bool /*pException*/)
{
    qd::fb::Database* db = Database(true);
    if (!db)
        return nullptr;
    auto bundle = std::make_shared<QueryBundle>(db);
    bundle->q.SetDatabase(db);
    bundle->q.SetTransaction(&bundle->tr);
    return std::shared_ptr<qd::fb::Query>(bundle, &bundle->q);
}

bool TGeh::ExportsAllow(bool pException)
{
    const Registration& r = registration();
    // The exports callback is optional at registration, so when it is absent and raising is off
    // the answer is false.
    if (!r.getExportsAllow) {
        if (pException)
            throw qd::Exception(kNoExports);
        return false;
    }
    bool allow = false;
    r.getExportsAllow(allow);
    return allow;
}

void TGeh::p_Inicialization(const QString& pKodProg, TGehGetDatabase pGetDb, TGehGetString pGetUserLogin,
    TGehGetColor pGetColorRequired, TGehGetBoolean pGetExportsAllow)
{
    // Every check runs before the first assignment, so a raise here leaves the previous
    // registration whole; the exports callback is never checked.
    if (pKodProg.isEmpty())
        throw qd::Exception(kNoKodProg);
    if (!pGetColorRequired)
        throw qd::Exception(kNoColor);
    if (!pGetUserLogin)
        throw qd::Exception(kNoUser);
    if (!pGetDb)
        throw qd::Exception(kNoDatabase);
    Registration& r = registration();
    r.kodProg = pKodProg;
    r.getDb = std::move(pGetDb);
    r.getUserLogin = std::move(pGetUserLogin);
    r.getColorRequired = std::move(pGetColorRequired);
    r.getExportsAllow = std::move(pGetExportsAllow);
}

// Returns a reference into the static registration; a later p_Inicialization or p_Reset changes
// what it refers to.
const TGehGetColor& TGeh::ColorRequiredCallback() { return registration().getColorRequired; }

// Assigning a default Registration empties the code and every callback, so each getter answers
// again as it did before registration.
void TGeh::p_Reset() { registration() = Registration {}; }
