// Shared main of every test binary: one QApplication (offscreen under CTest)
// so widget tests and non-widget tests run the same way.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QLocale>

#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Tests never need a display; test discovery runs without CTest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QD_UNATTENDED"))
        qputenv("QD_UNATTENDED", "1");
    // Every test binary, and the programs it starts, keeps the embedded
    // engine's lock files in a folder of its own. The engine's shared
    // user-mapping table lives there too; a process killed while holding its
    // mutex (the kill tests do that on purpose) would otherwise hang every
    // other embedded attachment on the machine until they all end.
    QByteArray lockDir;
    if (qEnvironmentVariableIsEmpty("FIREBIRD_LOCK")) {
        QByteArray base = qgetenv("TMPDIR");
        if (base.isEmpty())
            base = "/tmp";
        lockDir = base + "/qd-fblock-XXXXXX";
        if (mkdtemp(lockDir.data()))
            qputenv("FIREBIRD_LOCK", lockDir);
        else
            lockDir.clear();
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    if (!lockDir.isEmpty())
        QDir(QString::fromLocal8Bit(lockDir)).removeRecursively();
    return rc;
}
