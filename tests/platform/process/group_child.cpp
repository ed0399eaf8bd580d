// A program that waits for a started shell script the way Ravnel waits for a
// listed program, with the termination handling installed:
// process_group_child <folder> <script> [--gui]
// The script runs in <folder>. With --gui the wait pumps Qt's events.
// Unsignalled, it prints the script's exit code.
#include "platform/process/process.h"
#include "platform/signals/termination.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    qd::platform::installTerminationHandling({});
    std::unique_ptr<QCoreApplication> app;
    const bool gui = argc > 3 && std::strcmp(argv[3], "--gui") == 0;
    if (gui)
        app = std::make_unique<QCoreApplication>(argc, argv);
    qd::platform::StartOptions options;
    options.wait = true;
    options.keepGuiAlive = gui;
    options.workingDir = QString::fromLocal8Bit(argv[1]);
    const qd::platform::ProcessResult r = qd::platform::startProcess(
        QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QString::fromLocal8Bit(argv[2]) }, options);
    std::printf("exit %d\n", r.exitCode);
    return qd::platform::finishProgram(r.started ? 0 : 1);
}
