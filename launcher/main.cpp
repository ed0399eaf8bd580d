// Keslin, the product update launcher: the program block.
#include "all/QDfunc/qdflavour.h"
#include "controls/uAKomponenty.h"
#include "launcher/fMain.h"
#include "platform/files/files.h"
#include "platform/signals/termination.h"
#include "support/QDWait.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Before any thread exists: the embedded engine would otherwise take
    // SIGTERM and SIGINT and leave the launcher running.
    qd::platform::installTerminationHandling({});
    // The update folder is the folder Keslin was started from, as the user
    // sees it (a link "Keslin.exe" in the update folder counts).
    qd::platform::setProgramPath(QString::fromLocal8Bit(argv[0]));
    qd::setLibraryFlavour(qd::LibraryFlavour::Launcher);
    p_SetWaitLauncherVariant(true);

    QApplication app(argc, argv);
    // Qt's own dialogs and menus in Czech, when Debian's translation is there.
    p_LoadQtTranslation();
    QApplication::setApplicationName(QStringLiteral("QUELTAR aktualizace"));
    TfrmMain frmMain;
    frmMain.show();
    // A gate may have ended the program while the window was being shown.
    if (frmMain.p_Terminated())
        return qd::platform::finishProgram(0);
    return qd::platform::finishProgram(app.exec());
}
