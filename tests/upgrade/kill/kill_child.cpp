// Runs the version chain of one package on one embedded database and ends:
//   upgrade_kill_child <program folder> <log folder> <database file>
// The kill test starts it and kills it while a script runs.
#include "upgrade/UpgradeRun.h"
#include "upgrade/VersionChain.h"

#include "database/QDParams.h"
#include "platform/firebird/fbdb.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "použití: upgrade_kill_child <program> <logy> <databáze>\n");
        return 2;
    }
    Upg.ProgramDir = QString::fromLocal8Bit(argv[1]) + "/";
    Upg.LogDir = QString::fromLocal8Bit(argv[2]) + "/";
    qd::fb::Database db;
    db.DatabaseName = QString::fromLocal8Bit(argv[3]);
    db.DBParams = QStringList { QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=WIN1250") };
    try {
        db.Open();
        Upg.MainDbVersion = p_GetDbVersion(&db);
        // The fixture has no structure marker: the rebuild it would get is
        // not what the kill test is about.
        const TStructureCheck noRebuild([](qd::fb::Database&, bool) { return true; });
        return p_UpgradeDatabase(db, 0, noRebuild) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 3;
    }
}
