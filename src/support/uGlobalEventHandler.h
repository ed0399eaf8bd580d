#pragma once
// The process-wide registration through which a host program tells the
// library its program code, the logged user, its open database, whether
// exports are allowed and the colour of required fields. Library code asks
// TGeh instead of reaching into a host's units. Until a host registers, each
// question raises or answers empty, as the caller chooses.

#include <QColor>
#include <QString>

#include <functional>
#include <memory>

namespace qd::fb {
class Database;
class DataSet;
class Query;
}

using TGehGetString = std::function<void(QString& pString)>;
using TGehGetBoolean = std::function<void(bool& pBool)>;
using TGehGetColor = std::function<void(QColor& pColor)>;
using TGehGetDatabase = std::function<void(qd::fb::Database*& pDb)>;

class TGeh {
public:
    TGeh() = delete;

    static QString UserLogin(bool pException);
    static QString KodProg(bool pException);
    static qd::fb::Database* Database(bool pException);
    // A dataset and a query over the host's database, each with its own new
    // transaction that lives as long as the returned object. The database
    // is always asked with raising on; null when the host hands none.
    static std::shared_ptr<qd::fb::DataSet> DataSet(bool pException);
    static std::shared_ptr<qd::fb::Query> Query(bool pException);
    static bool ExportsAllow(bool pException);
    // Registers the host (the export callback is optional); raises before
    // storing anything when a required part is missing.
    static void p_Inicialization(const QString& pKodProg, TGehGetDatabase pGetDb, TGehGetString pGetUserLogin,
        TGehGetColor pGetColorRequired, TGehGetBoolean pGetExportsAllow);
    // The registered colour callback, for hosts.
    static const TGehGetColor& ColorRequiredCallback();
    // Back to the state of program start (for tests).
    static void p_Reset();
};
