// Ravnel, the database upgrade program: the program block.
#include "upgrade/Aktualizuj.h"
#include "upgrade/UpgradeLog.h"
#include "upgrade/fMain.h"

#include "all/QDfunc/QDfunc.h"
#include "controls/uAKomponenty.h"
#include "platform/files/files.h"
#include "platform/signals/termination.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // Before any thread exists. An upgrade ended this way is an interruption
    // like any other: the step's marker stays in the database, the engine
    // rolls back what is not committed, and the log already holds exactly
    // the committed statements once what is pending is written out.
    qd::platform::installTerminationHandling([](int pSignal) {
        p_FlushUpgradeLogsForExit();
        p_WriteSignalFailureEntry(pSignal);
    });
    // The package folder is the folder Ravnel was started from, as the user
    // sees it (a link to the program in the package folder counts).
    qd::platform::setProgramPath(QString::fromLocal8Bit(argv[0]));
    // Our switches are read from this copy: QApplication removes the options
    // it knows itself.
    qd::setCommandLineArguments(argc, argv);

    QApplication app(argc, argv);
    // Qt's own dialogs and menus in Czech, when Debian's translation is there.
    p_LoadQtTranslation();
    TRavnelCommandLine commandLine;
    if (!p_ParseCommandLine(commandLine.Database, commandLine.User, commandLine.Password, commandLine.Role,
            commandLine.Silent, QStringLiteral("-d -u -p -r -s -?")))
        return qd::platform::finishProgram(0);
    QApplication::setApplicationName(QStringLiteral("Aktualizace databáze Zhevor"));

    if (commandLine.Silent) {
        // One run without a message loop; the run's boxes still appear.
        bool succeeded = false;
        try {
            TfrmMain frmMain(commandLine);
            // Another process upgrades this installation: refused, told,
            // and nothing attached.
            if (!frmMain.p_LockRefused()) {
                frmMain.show();
                frmMain.btnStartClick();
                succeeded = frmMain.p_RunSucceeded();
            }
            frmMain.close();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "Aktualizace byla přerušena neznámou chybou.\n");
        }
        // A signal taken during the run ends the process from its own
        // thread: the run's failure never becomes the exit code.
        return qd::platform::finishProgram(succeeded ? 0 : 1);
    }

    try {
        TfrmMain frmMain(commandLine);
        if (frmMain.p_LockRefused())
            return qd::platform::finishProgram(1);
        if (frmMain.p_TerminateRequested())
            return qd::platform::finishProgram(0);
        frmMain.show();
        return qd::platform::finishProgram(app.exec());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return qd::platform::finishProgram(1);
    }
}
