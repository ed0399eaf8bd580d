// A program that uses the embedded engine and waits in its event loop, as
// Keslin does: termination_child <database> <note file> [--no-handler|--busy]
// It commits one row, leaves a second one uncommitted and prints "ready".
// The termination callback writes the signal's number into the note file.
// With --busy the main thread runs statements one after another instead of
// waiting, as an upgrade does, and on an error takes its failure path: it
// prints "selhání: <message>" and ends with 1.
#include "platform/firebird/fbdb.h"
#include "platform/firebird/fbquery.h"
#include "platform/signals/termination.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string note = argv[2];
    const bool busy = argc > 3 && std::strcmp(argv[3], "--busy") == 0;
    if (!(argc > 3 && std::strcmp(argv[3], "--no-handler") == 0)) {
        qd::platform::installTerminationHandling([note](int signal) {
            const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0)
                return;
            const std::string text = "signal " + std::to_string(signal) + "\n";
            if (::write(fd, text.data(), text.size()) < 0)
                std::perror("write");
            ::close(fd);
        });
    }
    QCoreApplication app(argc, argv);
    qd::fb::Database db;
    db.DatabaseName = QString::fromLocal8Bit(argv[1]);
    db.DBParams = { QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=WIN1250") };
    db.Open();
    qd::fb::Transaction& tr = db.DefaultTransaction();
    tr.StartTransaction();
    qd::fb::Query q(&db, &tr);
    q.SetSQLText(QStringLiteral("INSERT INTO RADKY VALUES (1)"));
    q.ExecQuery();
    tr.CommitRetaining();
    q.SetSQLText(QStringLiteral("INSERT INTO RADKY VALUES (2)"));
    q.ExecQuery();
    std::printf("ready\n");
    std::fflush(stdout);
    if (!busy)
        return app.exec();
    try {
        for (;;) {
            q.SetSQLText(QStringLiteral("SELECT COUNT(*) FROM RDB$FIELDS A CROSS JOIN RDB$RELATIONS B"));
            q.ExecQuery();
            q.Close();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "selhání: %s\n", e.what());
        return 1;
    }
}
