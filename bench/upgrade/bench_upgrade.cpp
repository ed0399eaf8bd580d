// The whole upgrade against the manual way. A generated installation (a
// product database at 1.4.9 with more than 200,000 rows, last year's archive
// with more than 100,000, an upgrade package of more than 20,000 statements
// whose data scripts load code tables table by table and round-robin, and
// the code-list files) is upgraded two ways, each on fresh copies of the
// databases:
//   upgrade: "ravnel -s" unattended, as one process, from start to end;
//   manual:  per database a gbak -b, then an isql-fb script with the
//            repairs, isql-fb -bail -i per package script (the
//            runner's directives as comments, on the archive without what
//            DBARCHIV_OFF keeps from it) and a finishing script with the same
//            code-list rows and conversions; then the import database as
//            Ravnel rebuilds it: a new database with forced writes off,
//            isql-fb -x of the main database run on it, its import layout,
//            the six code lists copied, the main database's forced-writes
//            setting, gbak -b.
// Both sides rebuild the import database; neither reindexes (the databases
// carry the structure marker of the running server).
//
// The end state of the main database, the archive and the restored import
// backup is compared after the first round of each forced-writes setting
// (every round with --check-all); the benchmark stops when they differ.
// Rows that are one program's own bookkeeping are left out: Ravnel's session
// row (PRIHLASEN) and its record of owed post-upgrade work (QXR$PARAMS
// section UPGRADE). The sides alternate which goes first; the ratio is the
// median over the rounds of the wall-clock ratio within each round.
//
//   bench_upgrade [--rounds N] [--scale N] [--forced-writes on|off|both] [--check-all] [--steps] [--keep]
//                 [--work FOLDER] [--ravnel PATH] [--source FOLDER]
//
// --steps prints the time of each step of the manual way; --keep keeps the
// work folder (Ravnel's logs are in upgrade/tmp).
#include "generate.h"

#include "fbbench.h"
#include "fbstate.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>
#include <vector>

using qdbench::ProcessRun;
using qdbench::Timing;

namespace {

QString optionValue(const QStringList& args, const QString& name, const QString& fallback)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

// Removes a folder this program made (never a path that could be empty).
void removeFolder(const QString& pFolder)
{
    if (pFolder.isEmpty() || pFolder == QStringLiteral("/"))
        throw std::logic_error("refusing to remove " + pFolder.toStdString());
    QDir(pFolder).removeRecursively();
}

void copyFile(const QString& pFrom, const QString& pTo)
{
    QFile::remove(pTo);
    if (!QFile::copy(pFrom, pTo))
        throw std::runtime_error("cannot copy " + pFrom.toStdString() + " to " + pTo.toStdString());
    QFile(pTo).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void copyTree(const QString& pFrom, const QString& pTo)
{
    QDir().mkpath(pTo);
    QDirIterator it(pFrom, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = pTo + u'/' + QDir(pFrom).relativeFilePath(source);
        if (QFileInfo(source).isDir())
            QDir().mkpath(target);
        else
            copyFile(source, target);
    }
}

void makePrivateFolder(const QString& pPath)
{
    QDir().mkpath(pPath);
    QFile(pPath).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

struct Setup {
    upgbench::Installation inst;
    QString work;
    QString ravnel;
};

// A side's folder with fresh copies of the databases, forced writes as asked.
struct SideFolder {
    QString root;
    QString data;
    QString mainDb;
    QString archiveDb;
};

SideFolder freshSide(const Setup& setup, const QString& pName, bool pForcedWrites)
{
    SideFolder side;
    side.root = setup.work + u'/' + pName;
    if (QFileInfo::exists(side.root))
        removeFolder(side.root);
    side.data = side.root + QStringLiteral("/data");
    QDir().mkpath(side.data);
    side.mainDb = side.data + QStringLiteral("/Zhevor.gdb");
    side.archiveDb = side.data + QStringLiteral("/zhevor%1.gdb").arg(setup.inst.archiveYear);
    copyFile(setup.inst.mainDb, side.mainDb);
    copyFile(setup.inst.archiveDb, side.archiveDb);
    qdbench::setForcedWrites(side.mainDb, pForcedWrites);
    qdbench::setForcedWrites(side.archiveDb, pForcedWrites);
    return side;
}

// ---- the upgrade: ravnel -s

struct SideRun {
    Timing time;
    SideFolder folder;
    QString importBackup;
};

SideRun runUpgrade(const Setup& setup, bool pForcedWrites)
{
    SideRun run;
    run.folder = freshSide(setup, QStringLiteral("upgrade"), pForcedWrites);
    const QString root = run.folder.root;
    const QString program = root + QStringLiteral("/program");
    copyTree(setup.inst.package, program);
    if (!QFile::link(setup.ravnel, program + QStringLiteral("/ravnel")))
        throw std::runtime_error("cannot link ravnel into " + program.toStdString());
    QDir().mkpath(root + QStringLiteral("/registry"));
    QDir().mkpath(root + QStringLiteral("/settings"));
    makePrivateFolder(root + QStringLiteral("/tmp"));
    makePrivateFolder(root + QStringLiteral("/tmp/runtime"));
    QString name = run.folder.mainDb;
    name.replace(u'%', QStringLiteral("%25"));
    qdbench::writeFile(root + QStringLiteral("/registry/HKEY_CURRENT_USER.reg"),
        QStringLiteral(
            "[Software\\QUELTAR\\Zhevor]\nsz:CharSet=WIN1250\nsz:DatabaseName=%1\ndword:LoginPrompt=0\n"
            "sz:Password=\nsz:Role=\ndword:SQLDialect=3\nsz:UserName=SYSDBA\n")
            .arg(name)
            .toUtf8());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QD_UNATTENDED"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QD_REGISTRY_DIR"), root + QStringLiteral("/registry"));
    env.insert(QStringLiteral("QD_SETTINGS_FILE"), root + QStringLiteral("/settings/zhevor.ini"));
    env.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/tmp/runtime"));

    const ProcessRun ravnel = qdbench::runProcess(program + QStringLiteral("/ravnel"),
        { QStringLiteral("-s") }, env.toStringList(), root, root + QStringLiteral("/ravnel-output.txt"));
    if (ravnel.exitCode != 0)
        throw std::runtime_error((ravnel.timedOut ? std::string("ravnel -s did not end and was killed")
                                                  : "ravnel -s ended with " + std::to_string(ravnel.exitCode))
            + ":\n" + ravnel.output.right(3000).toStdString());
    run.time = ravnel.time;
    run.importBackup = run.folder.data + QStringLiteral("/dbimex_.gbk");
    if (!QFileInfo::exists(run.importBackup))
        throw std::runtime_error("ravnel -s made no import backup " + run.importBackup.toStdString());
    return run;
}

// ---- the manual way

bool showSteps = false;

// Adds a step's CPU time; with --steps its times are printed.
void addTime(Timing& pTotal, const Timing& pStepTime, const QString& pStep)
{
    pTotal.cpu += pStepTime.cpu;
    if (showSteps)
        std::printf("    manual step %-40s %7.2f s wall %7.2f s cpu\n", qPrintable(pStep), pStepTime.wall,
            pStepTime.cpu);
}

void addTime(Timing& pTotal, const ProcessRun& pRun, const QString& pStep)
{
    addTime(pTotal, pRun.time, pStep);
}

// A step run in this process, through the client.
template <typename Step> void addInProcess(Timing& pTotal, Step pStep, const QString& pName)
{
    const qdbench::Stopwatch watch;
    pStep();
    addTime(pTotal, watch.stop(), pName);
}

SideRun runManual(const Setup& setup, bool pForcedWrites)
{
    SideRun run;
    run.folder = freshSide(setup, QStringLiteral("manual"), pForcedWrites);
    const SideFolder& f = run.folder;
    const QString manual = setup.inst.manual;
    const QString metadata = f.root + QStringLiteral("/dbimex_meta.sql");
    const QString working = f.data + QStringLiteral("/dbimex_.gdb");
    run.importBackup = f.data + QStringLiteral("/dbimex_.gbk");
    const QString importScript = f.root + QStringLiteral("/dbimex.sql");
    qdbench::writeFile(importScript,
        upgbench::importRebuildScript(f.mainDb, metadata).replace(u'\n', QStringLiteral("\r\n")).toUtf8());

    Timing cpu;
    const qdbench::Stopwatch watch;
    for (const auto& [db, folder] : { std::pair { f.mainDb, QStringLiteral("main") },
             std::pair { f.archiveDb, QStringLiteral("archive") } }) {
        // Every database gets its way back before its own changes, as in
        // Ravnel's run.
        addTime(cpu,
            qdbench::runGbak(
                { QStringLiteral("-b"), db, f.data + u'/' + folder + QStringLiteral("_manual.gbk") }),
            QStringLiteral("gbak -b ") + folder);
        addTime(cpu, qdbench::runIsqlScript(db, manual + u'/' + folder + QStringLiteral("/repair.sql")),
            folder + QStringLiteral(" repair.sql"));
        for (const QString& script : setup.inst.chain)
            addTime(cpu, qdbench::runIsqlScript(db, manual + u'/' + folder + u'/' + script),
                folder + u' ' + script);
        addTime(cpu, qdbench::runIsqlScript(db, manual + u'/' + folder + QStringLiteral("/finish.sql")),
            folder + QStringLiteral(" finish.sql"));
    }
    const ProcessRun extract = qdbench::runProcess(QStringLiteral("isql-fb"),
        { QStringLiteral("-x"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-ch"),
            QStringLiteral("WIN1250"), f.mainDb },
        {}, {}, metadata);
    if (extract.exitCode != 0)
        throw std::runtime_error("isql-fb -x failed: " + extract.output.left(2000).toStdString());
    addTime(cpu, extract, QStringLiteral("isql-fb -x"));
    // The import database as Ravnel makes it: a scratch database without
    // forced writes while it is filled, the main database's setting before
    // its backup (gbak carries it into every restored import database).
    // isql-fb cannot create a database without forced writes, and gfix
    // would add two engine start-ups Ravnel does not pay: this process
    // creates it and sets it, through the client as Ravnel does.
    addInProcess(
        cpu, [&] { qdbench::createDatabase(working, false); }, QStringLiteral("create import database"));
    addTime(cpu, qdbench::runIsqlScript(working, importScript), QStringLiteral("import database"));
    addInProcess(
        cpu, [&] { qdbench::setForcedWrites(working, pForcedWrites); },
        QStringLiteral("forced writes of the main database"));
    addTime(cpu, qdbench::runGbak({ QStringLiteral("-b"), working, run.importBackup }),
        QStringLiteral("gbak -b import"));
    if (!QFile::remove(working))
        throw std::runtime_error("cannot remove " + working.toStdString());
    run.time.wall = watch.stop().wall;
    run.time.cpu = cpu.cpu;
    return run;
}

// ---- the end state

const qdbench::StateExclusions kExclusions { { QStringLiteral("PRIHLASEN") },
    QStringLiteral("SEKCE <> 'UPGRADE'") };

QString restoredState(const SideRun& pRun, QByteArray& pState)
{
    const QString restored = pRun.folder.root + QStringLiteral("/dbimex_check.gdb");
    QFile::remove(restored);
    qdbench::runGbak({ QStringLiteral("-c"), pRun.importBackup, restored });
    pState = qdbench::databaseState(restored, kExclusions);
    QFile::remove(restored);
    return restored;
}

// Empty when both sides left the same databases; else what differs.
QString compareEndStates(const SideRun& pUpgrade, const SideRun& pManual)
{
    QString report;
    auto compare = [&report](const char* what, const QByteArray& a, const QByteArray& b) {
        const QString difference = qdbench::stateDifference(a, b);
        if (!difference.isEmpty())
            report += QStringLiteral("%1 (first: upgrade, second: manual):\n%2\n")
                          .arg(QLatin1StringView(what), difference);
    };
    compare("main database", qdbench::databaseState(pUpgrade.folder.mainDb, kExclusions),
        qdbench::databaseState(pManual.folder.mainDb, kExclusions));
    compare("archive", qdbench::databaseState(pUpgrade.folder.archiveDb, kExclusions),
        qdbench::databaseState(pManual.folder.archiveDb, kExclusions));
    QByteArray a, b;
    restoredState(pUpgrade, a);
    restoredState(pManual, b);
    compare("import database (restored from its backup)", a, b);
    return report;
}

struct Setting {
    bool forcedWrites;
    std::vector<Timing> upgrade, manual;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds
        = std::max(1, optionValue(args, QStringLiteral("--rounds"), QStringLiteral("3")).toInt());
    upgbench::Sizes sizes;
    sizes.scale = std::max(1, optionValue(args, QStringLiteral("--scale"), QStringLiteral("1")).toInt());
    const QString fw = optionValue(args, QStringLiteral("--forced-writes"), QStringLiteral("both"));
    const bool checkAll = args.contains(QStringLiteral("--check-all"));
    const bool keep = args.contains(QStringLiteral("--keep"));
    showSteps = args.contains(QStringLiteral("--steps"));
    const QString source = optionValue(args, QStringLiteral("--source"), QStringLiteral(QD_SOURCE_DIR));
    const QString ravnel
        = QFileInfo(optionValue(args, QStringLiteral("--ravnel"), QStringLiteral(QD_RAVNEL_PATH)))
              .absoluteFilePath();
    try {
        if (!QFileInfo(ravnel).isExecutable())
            throw std::runtime_error("no ravnel at " + ravnel.toStdString() + " (--ravnel PATH)");
        QTemporaryDir temporary(optionValue(args, QStringLiteral("--work"), QDir::tempPath())
            + QStringLiteral("/bench_upgrade-XXXXXX"));
        temporary.setAutoRemove(!keep);
        if (!temporary.isValid())
            throw std::runtime_error("no work folder");
        Setup setup;
        setup.work = temporary.path();
        qdbench::usePrivateLockFolder(setup.work + QStringLiteral("/firebird-lock"));
        setup.ravnel = ravnel;

        const qdbench::Stopwatch generation;
        setup.inst = upgbench::generateInstallation(setup.work + QStringLiteral("/generated"), source, sizes);
        std::printf("installation: main database %lld rows, archive %d with %lld rows; package %d statements "
                    "(data scripts table by table and round-robin over %d tables), code lists %d rows; "
                    "generated in %.1f s\n",
            static_cast<long long>(setup.inst.mainRows), setup.inst.archiveYear,
            static_cast<long long>(setup.inst.archiveRows), setup.inst.packageStatements, sizes.codeTables(),
            setup.inst.codeListRows, generation.stop().wall);
        std::fflush(stdout);

        std::vector<Setting> settings;
        if (fw != QLatin1StringView("off"))
            settings.push_back({ true, {}, {} });
        if (fw != QLatin1StringView("on"))
            settings.push_back({ false, {}, {} });
        for (Setting& setting : settings) {
            const char* label = setting.forcedWrites ? "on" : "off";
            for (int round = 0; round < rounds; ++round) {
                SideRun upgrade, manual;
                if (round % 2 == 0) {
                    upgrade = runUpgrade(setup, setting.forcedWrites);
                    manual = runManual(setup, setting.forcedWrites);
                } else {
                    manual = runManual(setup, setting.forcedWrites);
                    upgrade = runUpgrade(setup, setting.forcedWrites);
                }
                setting.upgrade.push_back(upgrade.time);
                setting.manual.push_back(manual.time);
                std::printf("forced writes %s, round %d (%s first; wall/cpu s): upgrade %.2f/%.2f, manual "
                            "%.2f/%.2f\n",
                    label, round + 1, round % 2 == 0 ? "upgrade" : "manual", upgrade.time.wall,
                    upgrade.time.cpu, manual.time.wall, manual.time.cpu);
                std::fflush(stdout);
                if (round == 0 || checkAll) {
                    const QString difference = compareEndStates(upgrade, manual);
                    if (!difference.isEmpty()) {
                        std::printf("END STATES DIFFER:\n%s", qPrintable(difference));
                        if (keep)
                            std::printf("files kept in %s\n", qPrintable(setup.work));
                        return 1;
                    }
                    std::printf(
                        "  end state: main database, archive and import database the same both ways\n");
                    std::fflush(stdout);
                }
            }
        }
        for (const Setting& setting : settings) {
            std::vector<double> up, man;
            for (size_t i = 0; i < setting.upgrade.size(); ++i) {
                up.push_back(setting.upgrade[i].wall);
                man.push_back(setting.manual[i].wall);
            }
            std::printf("forced writes %s: median wall-clock upgrade %.2f s, manual %.2f s\n",
                setting.forcedWrites ? "on" : "off", qdbench::median(up), qdbench::median(man));
        }
        for (const Setting& setting : settings)
            std::printf("ratio upgrade/manual (forced writes %s): %.2f (goal: at most %s)\n",
                setting.forcedWrites ? "on" : "off",
                qdbench::pairedRatio(setting.upgrade, setting.manual, false),
                setting.forcedWrites ? "1.5" : "1.2");
        if (keep)
            std::printf("files kept in %s\n", qPrintable(setup.work));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_upgrade: %s\n", e.what());
        return 1;
    }
}
