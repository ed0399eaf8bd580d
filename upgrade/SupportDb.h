#pragma once
// The check of the three support databases beside the product database after
// an upgrade run: each is opened with the main connection's login and its
// structure marker is compared with the server (the structure check).
// A missing or unreadable support database is passed over; one whose check
// fails is a failure of the run.

#include "upgrade/UpgradeRun.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace qd::fb {
class Database;
}

struct TSupportDbFailure {
    QString DbName;
    QString Text;
};

class TZhevorSupportDb {
public:
    explicit TZhevorSupportDb(qd::fb::Database* pMainDb, TStructureCheck pStructureCheck = TStructureCheck());

    // "DbLogImEx.gdb", "dblogqxr.idb", "dbfile.idb", in this order.
    static const QStringList& supportFileNames();

    // The support databases that opened and failed their check.
    std::vector<TSupportDbFailure> CheckConsistency();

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
