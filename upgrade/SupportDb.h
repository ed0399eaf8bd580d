#pragma once
// The check of the three support databases beside the product database after
// an upgrade run: each is opened with the main connection's login and its
// structure marker is compared with the server (the structure check).
// Nothing is reported: a missing or unreadable support database is passed over.

#include "upgrade/UpgradeRun.h"

#include <QString>
#include <QStringList>

namespace qd::fb {
class Database;
}

class TZhevorSupportDb {
public:
    explicit TZhevorSupportDb(qd::fb::Database* pMainDb, TStructureCheck pStructureCheck = TStructureCheck());

    // "DbLogImEx.gdb", "dblogqxr.idb", "dbfile.idb", in this order.
    static const QStringList& supportFileNames();

    void CheckConsistency();

    // Full name of a support database beside the main database (the main
    // database's server and folder); empty without a main database name.
    static void p_SupportDbName(
        const qd::fb::Database* pMainDb, const QString& pFileName, QString& pFullName);

private:
    static void p_PrepareSupportDb(
        qd::fb::Database& pDb, const QString& pFullName, const QString& pUser, const QString& pPassword);
    qd::fb::Database* fvDatabase = nullptr;
    TStructureCheck fvStructureCheck;
};
