// Holds a database open in a process of its own, as another program of the
// installation would: qderror_hold_child <database>. Prints "ready" once
// attached and keeps the attachment until its standard input closes.
#include "platform/firebird/fbdb.h"

#include <QString>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    qd::fb::Database db;
    db.DatabaseName = QString::fromLocal8Bit(argv[1]);
    db.DBParams = { QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=WIN1250") };
    try {
        db.Open();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) { }
    db.Close();
    return 0;
}
