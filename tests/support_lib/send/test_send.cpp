/*
 * Tests the support upload engine TclSend and its helpers. The pure rules are checked directly:
 * folder names, duplicate detection, form encoding, database line parsing, Czech failure texts and
 * the sender check. The fixture tests run whole uploads against a local FTPS server, an HTTP sink
 * and a shared Firebird server, then read back what arrived. That means raw WIN1250 folder names,
 * unpacked zips, backups restored and validated, and decoded form fields. Further tests interrupt,
 * cancel, kill, starve or stall an upload, some through the send_child program. They check the
 * boxes shown and that the private upload trees are removed.
 */
#include "support/send/fQDException.h"

#include "controls/AEdit.h"
#include "platform/files/files.h"
#include "platform/firebird/fbquery.h"
#include "platform/firebird/fbservices.h"
#include "platform/msgbox/msgbox.h"
#include "platform/text/qdtext.h"
#include "support/QDWait.h"
#include "support/QDzip.h"
#include "support/send/SupportCapture.h"
#include "support/send/SupportTexts.h"
#include "support/send/SupportTree.h"
#include "tests/support/fbserver.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/ftpsserver.h"
#include "tests/support/httpsink.h"
#include "tests/support/messagetext.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <sys/file.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Readable failure output.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using qd::platform::MessageKind;
using qd::platform::ScopedAnswerer;

namespace {

using qdtest::readFile;
using qdtest::writeFile;

// Folder names as the server stored them: bytes in WIN1250.
QStringList remoteFolders(const QString& root)
{
    QStringList names;
    DIR* d = ::opendir(QFile::encodeName(root).constData());
    if (!d)
        return names;
    // Names are read with readdir and decoded here as WIN1250, skipping "." and "..".
    while (dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names << qd::text::fromWin1250(name);
    }
    ::closedir(d);
    // Sorting makes the list comparable however the directory returns its entries.
    names.sort();
    return names;
}

// The remote folder under a plain name, so Qt's file classes can read it
// (its WIN1250 bytes are no valid UTF-8).
QString rawPathOf(const QString& root, const QString& folder)
{
    const QByteArray from = QFile::encodeName(root) + '/' + qd::text::toWin1250(folder);
    // qHash of the folder name gives a plain ASCII name for the same folder.
    const QString to = root + QStringLiteral("/check-") + QString::number(qHash(folder));
    // The rename changes the server's tree, so each folder can be mapped only once. On failure the
    // returned path does not exist, and the checks that use it fail visibly.
    if (::rename(from.constData(), QFile::encodeName(to).constData()) != 0)
        return root + QStringLiteral("/<not renamed>");
    return to;
}

// The form fields of a posted body, decoded from WIN1250.
QList<QPair<QString, QString>> formFields(const QByteArray& body)
{
    QList<QPair<QString, QString>> fields;
    // Each pair is split at its first "=". Both halves are percent-decoded before WIN1250
    // decoding, so an encoded "=" or "&" inside a value, such as %3D, comes back as a literal
    // character.
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        fields.append({ qd::text::fromWin1250(QByteArray::fromPercentEncoding(pair.left(eq))),
            qd::text::fromWin1250(QByteArray::fromPercentEncoding(pair.mid(eq + 1))) });
    }
    return fields;
}

// Renders each box as "[caption] text", so a whole sequence of boxes compares in one assertion.
QStringList texts(const ScopedAnswerer& answers)
{
    QStringList list;
    for (const auto& r : answers.records())
        list << "[" + r.caption + "] " + r.text;
    return list;
}

// A database of this computer with the version row of the report and
// kb kilobytes of random bytes (they do not shrink in a zip).
void makeDatabase(const QString& path, int kb)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    qd::fb::Database db;
    db.DatabaseName = path;
    db.DBParams = { "user_name=SYSDBA", "lc_ctype=WIN1250" };
    db.CreateDatabase({});
    // Each NAHODA row holds twelve 16-byte UUIDs, 192 bytes, and the row count is kb*1024/192. For
    // example, kb 16 gives 85 rows and kb 2048 gives 10922. RADKY starts empty for a Writer. The
    // QXR$PARAMS row is the database version that the report posts.
    qdtest::runSqlScript(db,
        QStringLiteral(
            "CREATE TABLE QXR$PARAMS (UZIV VARCHAR(31), SEKCE VARCHAR(31), NAZEV VARCHAR(31), VALUE_S "
            "VARCHAR(100));\n"
            "INSERT INTO QXR$PARAMS VALUES ('QXR$PARAMS', 'DATABASE', 'VERSION', '1.7.9');\n"
            "CREATE TABLE NAHODA (ID INTEGER, V CHAR(192) CHARACTER SET OCTETS);\n"
            "CREATE TABLE RADKY (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER);\n"
            "SET TERM ^ ;\n"
            "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN "
            "INSERT INTO NAHODA VALUES (:I, GEN_UUID() || GEN_UUID() || GEN_UUID() || GEN_UUID() || "
            "GEN_UUID() || GEN_UUID() || GEN_UUID() || GEN_UUID() || GEN_UUID() || GEN_UUID() || "
            "GEN_UUID() || GEN_UUID()); I = I + 1; END END^\n"
            "SET TERM ; ^\n")
            .arg(kb * 1024 / 192));
    db.Close();
}

// Another attachment that keeps writing rows (each row's V is its ID times
// seven) in small committed transactions until it is stopped.
class Writer {
public:
    Writer(const QString& name, const QStringList& params)
    {
        // The thread opens its own attachment with the given name and parameters, separate from
        // any the test holds.
        thread_ = std::thread([this, name, params] {
            try {
                qd::fb::Database db;
                db.DatabaseName = name;
                db.DBParams = params;
                db.Open();
                qd::fb::Transaction& tr = db.DefaultTransaction();
                qd::fb::Query q(&db, &tr);
                int id = 0;
                while (!stop_) {
                    // Each batch of 50 inserts (V = ID * 7) and 50 NAHODA updates commits as one
                    // transaction. rows_ is set only after the commit, so it counts committed
                    // rows.
                    tr.StartTransaction();
                    for (int i = 0; i < 50; ++i) {
                        ++id;
                        q.SetSQLText(QStringLiteral("INSERT INTO RADKY VALUES (%1, %2)").arg(id).arg(id * 7));
                        q.ExecQuery();
                        q.SetSQLText(
                            QStringLiteral("UPDATE NAHODA SET ID = ID + 1 WHERE ID = %1").arg(id % 500));
                        q.ExecQuery();
                    }
                    tr.Commit();
                    rows_ = id;
                }
                db.Close();
            } catch (const std::exception& e) {
                // Any exception ends the loop; its text is kept for the test to print.
                failure_ = QString::fromUtf8(e.what());
            }
        });
    }
    ~Writer() { stop(); }
    void stop()
    {
        // The loop sees the flag only between batches, so the current batch is committed before
        // join returns. The destructor calls stop as well.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int rows() const { return rows_; }
    QString failure() const { return failure_; }

private:
    std::atomic<bool> stop_ { false };
    std::atomic<int> rows_ { 0 };
    QString failure_;
    std::thread thread_;
};

// Restores a backup into a new database and checks it: the restore reads
// every record, gfix validates the pages, and the rows are whole.
void expectSoundBackup(const QString& backup, const QString& restored)
{
    QFile::remove(restored);
    qd::fb::ServiceManager svc(QString(), "SYSDBA", "");
    // A backup that cannot be restored throws here.
    ASSERT_NO_THROW(svc.Restore(backup, restored, {}, {})) << backup.toStdString();
    const QString gfix = QStandardPaths::findExecutable("gfix");
    // gfix is optional: when it is not on PATH, only the restore and the row check run.
    if (!gfix.isEmpty()) {
        QProcess check;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ISC_USER", "SYSDBA");
        check.setProcessEnvironment(env);
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(gfix, { "-v", "-full", "-n", restored });
        ASSERT_TRUE(check.waitForFinished(60000));
        // The message after << is evaluated only when the check fails, so on success the output is
        // still unread for the next check.
        EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();
        // A sound validation prints nothing at all.
        EXPECT_EQ(check.readAll().trimmed(), QByteArray());
    }
    qd::fb::Database db;
    db.DatabaseName = restored;
    db.DBParams = { "user_name=SYSDBA", "lc_ctype=WIN1250" };
    db.Open();
    qd::fb::Query q(&db);
    // Counts rows whose V differs from ID * 7, which would be nonzero if a batch were torn.
    // COALESCE turns the NULL sum of an empty table into 0.
    q.SetSQLText("SELECT COUNT(*), COALESCE(SUM(CASE WHEN V = ID * 7 THEN 0 ELSE 1 END), 0) FROM RADKY");
    q.ExecQuery();
    EXPECT_EQ(q.Fields(1).AsInt64(), 0);
    q.Close();
    db.Close();
}

// The upload trees below the private temporary folder.
QStringList uploadTrees()
{
    const QString base = qd::platform::privateTempDir();
    QStringList trees;
    // Hidden is included, so tree names that start with a dot are listed too.
    for (const QString& name : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (name.startsWith(TSupportTree::kPrefix))
            trees << base + "/" + name;
    return trees;
}

// A server that takes every connection and never says a word.
class SilentServer {
public:
    SilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        // The zeroed address leaves the port at 0, so the kernel picks a free one, which
        // getsockname reads back.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0)
                    return;
                // Accepted sockets are kept open and never read, so a client sees a connection
                // that never answers. Until the join, only this thread touches accepted_.
                accepted_.push_back(c);
            }
        });
    }
    ~SilentServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (int c : accepted_)
            ::close(c);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> accepted_;
    std::thread thread_;
};

// The longest time the GUI thread's event loop went without turning while
// the object lived.
class LoopWatch {
public:
    LoopWatch()
    {
        timer_.setInterval(10);
        // The 10 ms timer fires only while the GUI event loop turns. restart returns the gap since
        // the previous tick, so a loop blocked for 2 s shows up as one gap of about 2000 ms.
        QObject::connect(
            &timer_, &QTimer::timeout, [this] { longest_ = std::max(longest_, clock_.restart()); });
        clock_.start();
        timer_.start();
    }
    qint64 longest() const { return longest_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

class SendFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipped, not failed, when the FTPS tools are missing.
        if (!qdtest::FtpsServer::available())
            GTEST_SKIP() << "vsftpd or openssl missing (tools/run.sh installs them)";
    }
    void configure(const qdtest::FtpsServer& ftp, const qdtest::HttpSink& http, const QString& caFile,
        const QString& sysdbaPassword = QStringLiteral("masterkey"), const QString& more = QString())
    {
        // The first arg fills %1 with the port, and the multi-argument arg then fills %2 to %6 in
        // order. more appends further sections such as [Database].
        writeFile(dir.file("zhevor.ini"),
            QStringLiteral("[Secrets]\nSupportFtpHost=127.0.0.1\nSupportFtpPort=%1\nSupportFtpUser=%2\n"
                           "SupportFtpPassword=%3\nSupportWebHost=%4\nSupportCaFile=%5\nSysdbaPassword=%6\n")
                    .arg(ftp.port())
                    .arg(ftp.user(), ftp.password(), http.baseUrl(), caFile, sysdbaPassword)
                    .toUtf8()
                + more.toUtf8());
        // The old guard must restore the variable before the new one saves it. Otherwise the new
        // guard would remember the previous settings file and put it back at the end.
        settings.reset(); // the old guard restores the variable when it goes
        settings = std::make_unique<qdtest::ScopedEnv>("QD_SETTINGS_FILE", dir.file("zhevor.ini"));
    }

    // Members are built in order, so each TempDir exists before its ScopedEnv points at it. They
    // are destroyed in reverse, restoring the variables before the folders go.
    qdtest::TempDir dir;
    qdtest::TempDir tmp;
    qdtest::ScopedEnv tmpEnv { "TMPDIR", tmp.path() };
    qdtest::TempDir registry;
    qdtest::ScopedEnv registryEnv { "QD_REGISTRY_DIR", registry.path() };
    std::unique_ptr<qdtest::ScopedEnv> settings;
};

} // namespace

TEST(SendRules, FtpFolderName)
{
    // A fixed time makes the prefix of every expected folder name fixed.
    const QDateTime t(QDate(2026, 3, 7), QTime(9, 5, 1));
    const struct {
        const char16_t* name;
        const char16_t* folder;
    } cases[] = {
        { u"", u"2026-03-07 09-05-01" },
        { u"  ", u"2026-03-07 09-05-01" },
        { u"Novák / Test", u"2026-03-07 09-05-01_Novák   Test" },
        // The folder never ends in a blank, whatever became one.
        { u" a\\b:c*d?e\"f<g>h|i ", u"2026-03-07 09-05-01_ a b c d e f g h i" },
        { u"a\r\nMKD x\tb\x7f", u"2026-03-07 09-05-01_a  MKD x b" },
        // Outside the server's code page: blanks, and a name of nothing else
        // leaves the time alone.
        { u"Иван Петров", u"2026-03-07 09-05-01" },
        { u"Novák ✓", u"2026-03-07 09-05-01_Novák" },
        { u"Jan → Eva 😀 x", u"2026-03-07 09-05-01_Jan   Eva   x" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TclSend::p_FtpDirName(QString::fromUtf16(c.name), t), QString::fromUtf16(c.folder))
            << QString::fromUtf16(c.name).toStdString();
}

TEST(SendRules, DuplicateNamesIgnoreCaseAndFolders)
{
    // Empty lines are never duplicates of one another.
    EXPECT_FALSE(TclSend::p_HasDuplicateNames({ "/a/x.log", "/a/y.log", "", "" }));
    // Only file names are compared, ignoring folder and letter case.
    EXPECT_TRUE(TclSend::p_HasDuplicateNames({ "/a/x.log", "/b/X.LOG" }));
    // A server prefix and the path style do not matter either; "Zhevor.gdb" and "zhevor.gdb"
    // clash.
    EXPECT_TRUE(TclSend::p_HasDuplicateNames({ "srv:C:\\Data\\Zhevor.gdb", "srv2:/data/zhevor.gdb" }));
}

TEST(SendRules, FormValuesAreEncodedWholeAndForeignCharactersBecomeBlanks)
{
    const TSendReport report { { "pozn", "řádek\r\nuser=x&prg=Y" }, { "user", "admin" } };
    const QByteArray body = TclSend::p_FormBody(report);
    // Each value is encoded whole: "=" and "&" become %3D and %26, so a note cannot add fields of
    // its own. CR LF becomes %0D%0A, and "ř" and "á" become the single bytes %F8 and %E1.
    EXPECT_EQ(body, "pozn=%F8%E1dek%0D%0Auser%3Dx%26prg%3DY&user=admin");
    const auto fields = formFields(body);
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0].second, "řádek\r\nuser=x&prg=Y");
    // One arrow, check mark or Cyrillic name must not lose the report.
    EXPECT_EQ(TclSend::p_FormBody({ { "pozn", QStringLiteral("hotovo \u2713 \u2192 ok \u4e2d") } }),
        "pozn=hotovo%20%20%20%20%20ok%20%20");
    EXPECT_EQ(formFields(TclSend::p_FormBody({ { "kontakt", QStringLiteral("Иван, a@b.cz") } }))[0].second,
        "    , a@b.cz");
}

TEST(SendRules, WhereADatabaseLineIsTakenFrom)
{
    const struct {
        const char* line;
        bool embedded;
        const char* server;
        const char* path;
        bool loopback;
    } cases[] = {
        { "/data/Zhevor.gdb", true, "", "/data/Zhevor.gdb", false },
        { " /data/a:b.gdb ", true, "", "/data/a:b.gdb", false },
        { "C:\\Data\\Zhevor.gdb", true, "", "C:\\Data\\Zhevor.gdb", false },
        // The loopback server is a server: the database is taken through it.
        { "localhost:/data/Zhevor.gdb", false, "localhost", "/data/Zhevor.gdb", true },
        { "127.0.0.1/3051:/data/Zhevor.gdb", false, "127.0.0.1/3051", "/data/Zhevor.gdb", true },
        { "localhost:C:\\Data\\Zhevor.gdb", false, "localhost", "C:\\Data\\Zhevor.gdb", true },
        { "server/3050:/data/Zhevor.gdb", false, "server/3050", "/data/Zhevor.gdb", false },
    };
    for (const auto& c : cases) {
        // Surrounding blanks are trimmed, and a Unix path or drive-letter path stays embedded even
        // with a colon in it. Only "server:" lines are taken through a server.
        const TDbSource source = p_DbSourceOf(c.line);
        EXPECT_EQ(source.Embedded, c.embedded) << c.line;
        EXPECT_EQ(source.Server, c.server) << c.line;
        EXPECT_EQ(source.Path, c.path) << c.line;
        EXPECT_EQ(source.Loopback(), c.loopback) << c.line;
    }
    // Only the last extension changes (gdb to gbk, fdb to fbk), and the folder is dropped in
    // either path style.
    EXPECT_EQ(p_BackupFileName("/data/Zhevor.2025.gdb"), "Zhevor.2025.gbk");
    EXPECT_EQ(p_BackupFileName("C:\\Data\\test.fdb"), "test.fbk");
}

TEST(SendRules, CausesAreCzechAndKeepTheReason)
{
    // gbak's reason, not its closing line.
    EXPECT_EQ(p_GbakFailureText("gbak: ERROR:I/O error during \"open\" operation for file \"/x.fdb\"\n"
                                "gbak: ERROR:    Error while trying to open file\n"
                                "gbak: ERROR:    No such file or directory\n"
                                "gbak:Exiting before completion due to errors\n",
                  1),
        "soubor nebo složka neexistuje");
    EXPECT_EQ(p_GbakFailureText("gbak: ERROR:Unable to complete network request to host \"srv\".\n"
                                "gbak: ERROR:    Failed to establish a connection.\n"
                                "gbak:Exiting before completion due to errors\n",
                  1),
        "spojení se serverem databáze se nepodařilo navázat");
    EXPECT_EQ(
        p_GbakFailureText("gbak: ERROR:Your user name and password are not defined. Ask your database "
                          "administrator to set up a Firebird login.\ngbak:Exiting before completion due "
                          "to errors\n",
            1),
        "server odmítl přihlášení (jméno nebo heslo správce databáze není správné)");
    EXPECT_EQ(
        p_GbakFailureText("gbak: ERROR:Something new\ngbak:Exiting before completion due to errors\n", 1),
        "program gbak ohlásil: Something new");
    EXPECT_EQ(p_GbakFailureText("", 5), "program gbak skončil s chybou (kód 5)");
    // The codes are curl's exit codes, an HTTP status where curl gives one, and the timeout in
    // seconds that the text quotes.
    EXPECT_EQ(p_CurlFailureText(7, 0, 10), "server nepřijal spojení");
    EXPECT_EQ(p_CurlFailureText(28, 0, 10), "server neodpověděl v časovém limitu (10 s)");
    EXPECT_EQ(p_CurlFailureText(22, 500, 10), "server odpověděl chybou 500");
    EXPECT_EQ(p_CurlFailureText(60, 0, 10),
        "certifikát serveru se nepodařilo ověřit (není důvěryhodný nebo nepatří serveru)");
}

TEST(SendRules, SenderCheck)
{
    TAEdit jmeno, email, telefon;
    struct Case {
        const char* jmeno;
        const char* email;
        const char* telefon;
        const char* warning;
    } cases[] = {
        { " ", "a@b.cz", "1", "Jméno odesilatele musí být vyplněno!" },
        { "Jan", "  ", "1", "Kontaktní email musí být vyplněn!" },
        { "Jan", " a@b.cz", "1", "Zadaná e-mailová adresa není ve správném formátu!" },
        { "Jan", "a@b", "1", "Zadaná e-mailová adresa není ve správném formátu!" },
        { "Jan", "a@b.cz", " ", "Kontaktní telefon musí být vyplněn!" },
        { "Jan", "a@b.cz", "777 123 456", nullptr },
    };
    for (const Case& c : cases) {
        jmeno.setText(QString::fromUtf8(c.jmeno));
        email.setText(QString::fromUtf8(c.email));
        telefon.setText(QString::fromUtf8(c.telefon));
        ScopedAnswerer answers;
        // Fields of blanks count as empty, and an address with a leading blank fails the format
        // check rather than being trimmed.
        EXPECT_EQ(p_CheckSenderData(&jmeno, &email, &telefon), c.warning == nullptr) << c.email;
        if (c.warning) {
            ASSERT_EQ(answers.records().size(), 1u);
            EXPECT_EQ(answers.records()[0].caption, "Upozornění");
            EXPECT_EQ(answers.records()[0].text, QString::fromUtf8(c.warning));
        } else {
            EXPECT_TRUE(answers.records().empty());
        }
    }
}

TEST_F(SendFixture, FullUploadStoresBothArchivesAndPostsTheReport)
{
    qdtest::FtpsServer ftp;
    qdtest::HttpSink http;
    qdtest::FbServer& fb = qdtest::FbServer::shared();
    // The settings carry the shared server's SYSDBA password, which the backup through the
    // loopback server needs.
    configure(ftp, http, ftp.certificate(), qdtest::FbServer::password());
    const QString local = dir.file("data/test.fdb");
    makeDatabase(local, 16);
    const QString served = fb.dataDir() + "/full-upload/test.fdb";
    makeDatabase(served, 16);
    writeFile(dir.file("logs1/upgrade.log"), "první log");
    // The two logs have names that differ only in case, which the numbered archive entries keep
    // apart.
    writeFile(dir.file("logs2/UPGRADE.LOG"), "druhý log");

    // The second line names a database of the loopback server.
    QStringList dbs { local, "", "localhost/" + QString::number(fb.port()) + ":" + served };
    QStringList others { dir.file("logs1/upgrade.log"), " ", dir.file("logs2/UPGRADE.LOG"),
        dir.file("missing.txt") };
    TSendParams params;
    params.LoggedUser = "Admin";
    params.Jmeno = "Novák / Test";
    params.Email = "novak@example.org";
    params.Telefon = "777 123 456";
    params.Poznamka = "řádek 1\r\nuser=hacker&prg=X";
    params.KodProg = "RAVNEL";
    ScopedAnswerer answers;
    TclSend engine;
    // p_SendFiles edits the caller's lists in place, as the size checks below show.
    engine.p_SendFiles(&dbs, &others, params);

    // The caller's lists lose their empty lines.
    EXPECT_EQ(dbs.size(), 2);
    EXPECT_EQ(others.size(), 3);
    // The missing file does not stop the upload: both confirmations come first, then a warning
    // naming the file.
    EXPECT_EQ(texts(answers),
        (QStringList { "[Informace] Databáze byly odeslány.", "[Informace] E-mail byl odeslán.",
            "[Upozornění] Při odesílání souborů na FTP server Queltar s.r.o. došlo k chybám:\r\n\r\n"
            "Soubor "
                + dir.file("missing.txt") + " nebyl nalezen.\r\n" }));

    const QStringList folders = remoteFolders(ftp.uploadRoot());
    ASSERT_EQ(folders.size(), 1);
    // FtpDir is the folder name the engine chose, and it must match what the server stored.
    EXPECT_EQ(folders[0], engine.FtpDir());
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d_Novák   Test$")
                    .match(folders[0])
                    .hasMatch())
        << folders[0].toStdString();
    const QString remote = rawPathOf(ftp.uploadRoot(), folders[0]);
    EXPECT_EQ(QDir(remote).entryList(QDir::Files, QDir::Name), (QStringList { "db.zip", "other.zip" }));

    const QString out = dir.file("out");
    QDir().mkpath(out + "/db");
    QDir().mkpath(out + "/other");
    ASSERT_TRUE(TQDZip::p_UnZip(remote + "/db.zip", out + "/db"));
    ASSERT_TRUE(TQDZip::p_UnZip(remote + "/other.zip", out + "/other"));
    // Both databases arrive as backups, each restorable.
    EXPECT_EQ(
        QDir(out + "/db").entryList(QDir::Files, QDir::Name), (QStringList { "0_test.fbk", "1_test.fbk" }));
    expectSoundBackup(out + "/db/0_test.fbk", dir.file("restored0.fdb"));
    expectSoundBackup(out + "/db/1_test.fbk", dir.file("restored1.fdb"));
    EXPECT_EQ(QDir(out + "/other").entryList(QDir::Files, QDir::Name),
        (QStringList { "0_upgrade.log", "1_UPGRADE.LOG", "3_email.txt", "4_poznamka.txt" }));
    EXPECT_EQ(readFile(out + "/other/0_upgrade.log"), "první log");
    EXPECT_EQ(readFile(out + "/other/1_UPGRADE.LOG"), "druhý log");
    EXPECT_EQ(readFile(out + "/other/4_poznamka.txt"), params.Poznamka.toUtf8());

    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/index/sendmail");
    EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
    const auto fields = formFields(requests[0].body);
    QStringList keys;
    for (const auto& f : fields)
        keys << f.first;
    // The form posts exactly these fields in this order, which the indexes below rely on.
    EXPECT_EQ(keys,
        (QStringList { "prg", "verze", "verzedb", "user", "pozn", "kontakt", "datumexe", "umistenidb",
            "verzefb", "chyba", "windows_version" }));
    EXPECT_EQ(fields[0].second, "RAVNEL");
    EXPECT_EQ(fields[2].second, "1.7.9");
    EXPECT_EQ(fields[3].second, "Admin");
    EXPECT_EQ(fields[4].second, "řádek 1\r\nuser=hacker&prg=X");
    // kontakt joins name, e-mail and phone with ", ".
    EXPECT_EQ(fields[5].second, "Novák / Test, novak@example.org, 777 123 456");
    // umistenidb is the first database line.
    EXPECT_EQ(fields[7].second, local);
    EXPECT_TRUE(fields[8].second.contains("Firebird")) << fields[8].second.toStdString();
    // chyba is the upload time followed by the program code.
    EXPECT_TRUE(QRegularExpression("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d - RAVNEL$")
                    .match(fields[9].second)
                    .hasMatch())
        << fields[9].second.toStdString();
    EXPECT_FALSE(fields[10].second.isEmpty());
    // email.txt holds the same report.
    EXPECT_TRUE(readFile(out + "/other/3_email.txt").startsWith("prg=RAVNEL\r\nverze="));

    // The private tree is gone.
    EXPECT_FALSE(engine.TmpRoot().isEmpty());
    // TmpRoot still names the tree after it is removed, so the next check proves that the tree was
    // removed.
    EXPECT_FALSE(QFileInfo::exists(engine.TmpRoot()));
    EXPECT_TRUE(uploadTrees().isEmpty());
}

// Another attachment writes while the database is sent: what arrives is a
// backup of one moment, whole and restorable, never a copy of the file in
// the middle of a write.
TEST_F(SendFixture, ALiveDatabaseArrivesWhole)
{
    qdtest::FtpsServer ftp;
    qdtest::HttpSink http;
    qdtest::FbServer& fb = qdtest::FbServer::shared();
    configure(ftp, http, ftp.certificate(), qdtest::FbServer::password());
    for (const bool server : { false, true }) {
        SCOPED_TRACE(server ? "loopback server" : "embedded");
        const QString path = server ? fb.dataDir() + "/live/zhevor.fdb" : dir.file("live/zhevor.fdb");
        // 2048 KB of random data makes the copy last long enough to overlap with the writes.
        makeDatabase(path, 2048);
        const QString name = server ? fb.dbName(path) : path;
        Writer writer(name, server ? fb.params() : QStringList { "user_name=SYSDBA", "lc_ctype=WIN1250" });
        QElapsedTimer started;
        started.start();
        // Waits up to 20 s for 500 committed rows, so the upload starts while the writer is busy.
        // A writer that fails ends the wait early, and its message is printed.
        while (writer.rows() < 500 && writer.failure().isEmpty() && started.elapsed() < 20000)
            QThread::msleep(20);
        ASSERT_GE(writer.rows(), 500) << writer.failure().toStdString();

        QStringList dbs { server ? "127.0.0.1/" + QString::number(fb.port()) + ":" + path : path };
        TSendParams params;
        params.LoggedUser = "admin";
        params.Jmeno = server ? "server" : "embedded";
        ScopedAnswerer answers;
        p_SendSupportFiles(&dbs, nullptr, params);
        const int rowsAfter = writer.rows();
        writer.stop();
        EXPECT_TRUE(writer.failure().isEmpty()) << writer.failure().toStdString();
        EXPECT_EQ(texts(answers),
            (QStringList { "[Informace] Databáze byla odeslána.", "[Informace] E-mail byl odeslán." }));
        // More than 500 rows afterwards shows that the writer kept committing during the upload.
        EXPECT_GT(rowsAfter, 500); // it wrote during the upload

        QString folder;
        // Both passes upload to the same server, so each pass finds its folder by the sender name
        // at its end.
        for (const QString& f : remoteFolders(ftp.uploadRoot()))
            if (f.endsWith(params.Jmeno))
                folder = f;
        ASSERT_FALSE(folder.isEmpty());
        const QString out = dir.file(QStringLiteral("out-%1").arg(server));
        QDir().mkpath(out);
        ASSERT_TRUE(TQDZip::p_UnZip(rawPathOf(ftp.uploadRoot(), folder) + "/db.zip", out));
        // A single database goes into the zip without a number prefix.
        ASSERT_EQ(QDir(out).entryList(QDir::Files), QStringList { "zhevor.fbk" });
        expectSoundBackup(out + "/zhevor.fbk", dir.file(QStringLiteral("restored-%1.fdb").arg(server)));
    }
}

TEST_F(SendFixture, UntrustedOrMisnamedCertificateIsRefused)
{
    for (const bool wrongHost : { false, true }) {
        qdtest::FtpsServer ftp(
            wrongHost ? QStringLiteral("support.example.invalid") : QStringLiteral("127.0.0.1"));
        qdtest::HttpSink http;
        // With the right host, the trusted file is a foreign certificate, so the server's own is
        // not trusted. With the wrong host, the server's own certificate is trusted but names
        // another host than 127.0.0.1.
        configure(ftp, http, wrongHost ? ftp.certificate() : ftp.foreignCertificate());
        writeFile(dir.file("a.txt"), "a");
        QStringList others { dir.file("a.txt") };
        TSendParams params;
        params.LoggedUser = "admin";
        ScopedAnswerer answers;
        p_SendSupportFiles(nullptr, &others, params);
        ASSERT_EQ(answers.records().size(), 1u) << wrongHost;
        EXPECT_EQ(answers.records()[0].kind, MessageKind::Warning);
        EXPECT_TRUE(answers.records()[0].text.contains("Připojení k FTP serveru se nezdařilo.\r\n"
                                                       "certifikát serveru se nepodařilo ověřit"))
            << answers.records()[0].text.toStdString();
        // The refusal comes before anything is stored or posted.
        EXPECT_TRUE(remoteFolders(ftp.uploadRoot()).isEmpty());
        EXPECT_TRUE(http.requests().isEmpty());
    }
}

// A transfer cut off by the server: the archive it carried is reported as
// interrupted, and an archive after it is tried all the same and named when
// it did not arrive either; no success is confirmed.
TEST_F(SendFixture, InterruptedTransferIsReported)
{
    const struct {
        const char* cut;
        const char* dbFailure;
    } cases[] = {
        { "db.zip", "Odeslání databáze se nezdařilo: \r\n( Spojení bylo přerušeno )" },
        // The first archive breaks off: the database archive is not
        // skipped silently.
        { "other.zip", "Odeslání databáze se nezdařilo: \r\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut);
        qdtest::FtpsServer ftp;
        qdtest::HttpSink http;
        configure(ftp, http, ftp.certificate());
        const bool dbCut = QString(c.cut) == "db.zip";
        // The archive to cut is made large (3072 KB of database or 3 MiB of random bytes) so the
        // stop lands mid-transfer, while the other archive stays small.
        makeDatabase(dir.file("big.fdb"), dbCut ? 3072 : 16);
        QByteArray noise(dbCut ? 1024 : 3 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator gen(7);
        gen.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        writeFile(dir.file("noise.bin"), noise);
        QStringList dbs { dir.file("big.fdb") };
        QStringList others { dir.file("noise.bin") };
        TSendParams params;
        params.LoggedUser = "admin";
        // The hook stops the server at the first progress report of the chosen archive. The
        // previous hook is put back after the upload so later uploads are not cut.
        const TSendFtpWorkHook old = p_SetSendFtpWorkHook([&](const QString& file, qint64 done, qint64) {
            if (file == c.cut && done > 0)
                ftp.stop();
        });
        ScopedAnswerer answers;
        p_SendSupportFiles(&dbs, &others, params);
        p_SetSendFtpWorkHook(old);
        ASSERT_FALSE(answers.records().empty());
        const auto& last = answers.records().back();
        EXPECT_EQ(last.kind, MessageKind::Warning);
        // When other.zip is cut first, the database archive is still attempted, and its failure is
        // named even without a transfer text.
        EXPECT_TRUE(last.text.contains(c.dbFailure)) << last.text.toStdString();
        if (!dbCut) {
            EXPECT_TRUE(last.text.contains(
                "Odeslání dodatečných souborů se nezdařilo: \r\n( Spojení bylo přerušeno )"))
                << last.text.toStdString();
        }
        // No box may confirm the database, whichever archive was cut.
        for (const auto& r : answers.records())
            EXPECT_NE(r.text, "Databáze byla odeslána.");
    }
}

// A note or a sender's name with characters outside WIN1250 still sends the
// report (with blanks for them), and the folder name ends in no blank.
TEST_F(SendFixture, ForeignCharactersDoNotLoseTheReport)
{
    qdtest::FtpsServer ftp;
    qdtest::HttpSink http;
    configure(ftp, http, ftp.certificate());
    writeFile(dir.file("a.txt"), "a");
    QStringList others { dir.file("a.txt") };
    TSendParams params;
    params.LoggedUser = "admin";
    params.Jmeno = QStringLiteral("Иван Петров");
    params.Poznamka = QStringLiteral("hotovo \u2713, dál \u2192 nic");
    ScopedAnswerer answers;
    p_SendSupportFiles(nullptr, &others, params);
    EXPECT_EQ(texts(answers), QStringList { "[Informace] E-mail byl odeslán." });
    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1);
    const auto fields = formFields(requests[0].body);
    ASSERT_GE(fields.size(), 6);
    // The check mark and the arrow each become one blank.
    EXPECT_EQ(fields[4].second, "hotovo  , dál   nic");
    // The 11-character Cyrillic name becomes 11 blanks, followed by the empty e-mail and phone.
    EXPECT_EQ(fields[5].second, "           , ,");
    const QStringList folders = remoteFolders(ftp.uploadRoot());
    ASSERT_EQ(folders.size(), 1);
    // A name that is only blanks leaves the folder as the bare time, with no "_".
    EXPECT_TRUE(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d$").match(folders[0]).hasMatch())
        << folders[0].toStdString();
}

TEST_F(SendFixture, OnlyAdminSendsDatabasesAndAFailedPostIsReported)
{
    qdtest::FtpsServer ftp;
    // The sink answers every request with status 500.
    qdtest::HttpSink http(500);
    configure(ftp, http, ftp.certificate());
    writeFile(dir.file("a.txt"), "a");
    TSendParams params;
    params.LoggedUser = "novak";
    {
        // Even an empty database list needs the administrator.
        QStringList dbs;
        QStringList others { dir.file("a.txt") };
        ScopedAnswerer answers;
        // Even an empty list counts as a database upload, so the refusal comes before any
        // transfer.
        p_SendSupportFiles(&dbs, &others, params);
        EXPECT_EQ(
            texts(answers), QStringList { "[Chyba!] Odeslání databáze může provést pouze uživatel ADMIN!" });
        EXPECT_TRUE(remoteFolders(ftp.uploadRoot()).isEmpty());
    }
    // Without a database list anyone may send files; the report post that
    // the server refuses is reported, not confirmed.
    QStringList others { dir.file("a.txt") };
    ScopedAnswerer answers;
    p_SendSupportFiles(nullptr, &others, params);
    const QStringList folders = remoteFolders(ftp.uploadRoot());
    ASSERT_EQ(folders.size(), 1);
    // Without databases only other.zip is stored.
    EXPECT_EQ(
        QDir(rawPathOf(ftp.uploadRoot(), folders[0])).entryList(QDir::Files), QStringList { "other.zip" });
    // The post was made, and the server refused it.
    EXPECT_EQ(http.requests().size(), 1);
    ASSERT_EQ(answers.records().size(), 1u);
    EXPECT_TRUE(answers.records()[0].text.contains("Při odesílání e-mailu došlo k chybě!\r\n( "))
        << answers.records()[0].text.toStdString();
}

TEST_F(SendFixture, RemoteDatabasesArePulledWithGbakEachUnderItsOwnName)
{
    qdtest::FtpsServer ftp;
    qdtest::HttpSink http;
    qdtest::FbServer& fb = qdtest::FbServer::shared();
    configure(ftp, http, ftp.certificate(), qdtest::FbServer::password());
    // "127.1" reaches the loopback server without being one of the local
    // names, so these count as databases on another computer.
    const QString remoteHost = QStringLiteral("127.1/%1").arg(fb.port());
    QStringList dbs;
    for (const char* folder : { "a", "b" }) {
        const QString path = fb.dataDir() + "/pull-" + folder + "/zhevor.fdb";
        QDir().mkpath(QFileInfo(path).path());
        QFile::remove(path);
        qd::fb::Database db;
        db.DatabaseName = fb.dbName(path);
        db.DBParams = fb.params();
        db.CreateDatabase({});
        // A table name no backup holds by chance (gbak writes lengths as
        // bytes, and a path's length can be a letter).
        qdtest::runSqlScript(
            db, QStringLiteral("CREATE TABLE PULLED_FROM_%1 (A INTEGER);\n").arg(QString(folder).toUpper()));
        db.Close();
        dbs << remoteHost + ":" + path;
    }
    // The third line names a database file that does not exist on the server.
    dbs << remoteHost + ":" + fb.dataDir() + "/nothing/zhevor.fdb";
    TSendParams params;
    params.LoggedUser = "admin";
    ScopedAnswerer answers;
    TclSend engine;
    engine.p_SendFiles(&dbs, nullptr, params);
    ASSERT_FALSE(answers.records().empty());
    const QString last = answers.records().back().text;
    // The message names the whole database line of the failed pull.
    EXPECT_TRUE(last.contains("Stažení databáze " + dbs[2] + " ze vzdáleného počítače se nezdařilo: "))
        << last.toStdString();
    EXPECT_TRUE(last.contains("Soubor databáze " + dbs[2] + " nebyl nalezen.")) << last.toStdString();
    EXPECT_FALSE(qdtest::withoutPaths(last, dbs).contains(qdtest::FbServer::password()))
        << last.toStdString();
    // gbak's reason in Czech, not its closing line.
    EXPECT_TRUE(last.contains(" ze vzdáleného počítače se nezdařilo: soubor nebo složka neexistuje."))
        << last.toStdString();
    EXPECT_FALSE(last.contains("Exiting")) << last.toStdString();

    const QStringList folders = remoteFolders(ftp.uploadRoot());
    ASSERT_EQ(folders.size(), 1);
    const QString out = dir.file("out");
    QDir().mkpath(out);
    ASSERT_TRUE(TQDZip::p_UnZip(rawPathOf(ftp.uploadRoot(), folders[0]) + "/db.zip", out));
    // Only the two successful pulls are in the zip; the failed one leaves no entry.
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name), (QStringList { "0_zhevor.fbk", "1_zhevor.fbk" }));
    const QByteArray first = readFile(out + "/0_zhevor.fbk");
    const QByteArray second = readFile(out + "/1_zhevor.fbk");
    EXPECT_GT(first.size(), 1000);
    // Each backup holds only its own marker table, so the two pulls did not overwrite or mix each
    // other.
    EXPECT_TRUE(first.contains("PULLED_FROM_A") && !first.contains("PULLED_FROM_B"));
    EXPECT_TRUE(second.contains("PULLED_FROM_B") && !second.contains("PULLED_FROM_A"));
}

namespace {

// One upload in a child program (send_child), as Ravnel runs it. A child may
// be killed; the engine's locks are in a folder of its own (the tests do not
// open a child's databases while it runs).
class Child {
public:
    explicit Child(const QStringList& args, const QString& tmpDir = QString(), bool forwardErrors = false)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!tmpDir.isEmpty())
            env.insert("TMPDIR", tmpDir);
        // TMPDIR decides where the child's upload tree goes, and locks.environment adds
        // FIREBIRD_LOCK on top of it.
        process.setProcessEnvironment(locks.environment(env));
        process.setProcessChannelMode(
            forwardErrors ? QProcess::ForwardedErrorChannel : QProcess::SeparateChannels);
        process.start(QStringLiteral(QD_SEND_CHILD), args);
    }
    ~Child()
    {
        // A child still running is killed and waited for, so no upload outlives its test.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    pid_t pid() { return static_cast<pid_t>(process.processId()); }
    // locks is declared before process, so its folder is removed only after the process object is
    // gone.
    const qdtest::OwnEngineLocks locks;
    QProcess process;
};

// Waits until the file exists and returns its content.
QString waitForFile(const QString& path, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    // Returns "<missing>" when the file does not appear within ms. send_child writes the marker
    // under a ".part" name and renames it, so once the path exists its content is whole.
    while (!QFileInfo::exists(path) && t.elapsed() < ms)
        QThread::msleep(20);
    return QString::fromUtf8(readFile(path));
}

} // namespace

// An upload ended by a signal takes its copies with it; one killed outright
// leaves them for the next upload, which removes them, but never the tree of
// an upload that still runs.
TEST_F(SendFixture, KilledUploadsLeaveNoCopies)
{
    qdtest::FtpsServer ftp;
    qdtest::HttpSink http;
    configure(ftp, http, ftp.certificate());
    // Each child its own database: the embedded engine of one process
    // keeps others out of a file it has open.
    auto holding = [&](const QString& name) {
        // Each child gets its own 256 KB database.
        makeDatabase(dir.file(name + ".fdb"), 256);
        return QStringList { "--hold", "db.zip", dir.file(name), "--name", name, "--db",
            dir.file(name + ".fdb") };
    };

    // Their messages go to the test's output: nobody reads them meanwhile.
    Child terminated(holding("terminated"), QString(), true);
    Child killed(holding("killed"), QString(), true);
    Child running(holding("running"), QString(), true);
    // Each wait ends when its child is parked at db.zip, after writing its tree's path.
    const QString terminatedTree = waitForFile(dir.file("terminated"));
    const QString killedTree = waitForFile(dir.file("killed"));
    const QString runningTree = waitForFile(dir.file("running"));
    for (const QString& tree : { terminatedTree, killedTree, runningTree }) {
        ASSERT_TRUE(tree.contains(TSupportTree::kPrefix)) << tree.toStdString();
        // The full copy of the database is in the tree.
        EXPECT_EQ(QDir(tree + "/db").entryList(QDir::Files).size(), 1) << tree.toStdString();
    }

    ::kill(terminated.pid(), SIGTERM);
    ASSERT_TRUE(terminated.process.waitForFinished(15000));
    // A handled SIGTERM ends the child with 128 + SIGTERM and removes its tree.
    EXPECT_EQ(terminated.process.exitCode(), 128 + SIGTERM);
    EXPECT_FALSE(QFileInfo::exists(terminatedTree));

    ::kill(killed.pid(), SIGKILL);
    ASSERT_TRUE(killed.process.waitForFinished(15000));
    // SIGKILL cannot be handled, so the tree stays behind.
    EXPECT_TRUE(QFileInfo::exists(killedTree));

    // The next upload clears what the killed one left, and only that.
    writeFile(dir.file("a.txt"), "a");
    QStringList others { dir.file("a.txt") };
    TSendParams params;
    params.LoggedUser = "admin";
    {
        ScopedAnswerer answers;
        // This upload runs in the test process. Afterwards the killed child's tree is gone, while
        // the running child's tree and its copy remain.
        p_SendSupportFiles(nullptr, &others, params);
    }
    EXPECT_FALSE(QFileInfo::exists(killedTree));
    EXPECT_TRUE(QFileInfo(runningTree + "/db/running.fbk").isFile());
    EXPECT_EQ(uploadTrees(), QStringList { runningTree });

    ::kill(running.pid(), SIGTERM);
    ASSERT_TRUE(running.process.waitForFinished(15000));
    // After its SIGTERM, the last child has taken its own tree as well.
    EXPECT_TRUE(uploadTrees().isEmpty()) << uploadTrees().join(", ").toStdString();
}

// A full disk says so, in Czech, for the copy and for the zip; when the
// databases cannot be sent, the summary says that, whatever else went.
TEST_F(SendFixture, AFullDiskIsReportedWithItsCause)
{
    qdtest::FtpsServer ftp;
    qdtest::HttpSink http;
    configure(ftp, http, ftp.certificate());
    makeDatabase(dir.file("zhevor.fdb"), 2048);
    const struct {
        const char* step;
        const char* limit; // "--tmpfs" (a file-size limit where none can be mounted) or "--fsize"
        int kb;
        const char* failure;
    } cases[] = {
        { "copy", "--tmpfs", 1024,
            "Kopii databáze %1 se nepodařilo vytvořit: %2.\r\n\r\nOdeslání databáze se nezdařilo: \r\n"
            "Žádnou databázi se nepodařilo připravit k odeslání." },
        { "copy", "--fsize", 1024,
            "Kopii databáze %1 se nepodařilo vytvořit: %2.\r\n\r\nOdeslání databáze se nezdařilo: \r\n"
            "Žádnou databázi se nepodařilo připravit k odeslání." },
        { "zip", "--tmpfs", 3072,
            "Odeslání databáze se nezdařilo: \r\nDatabáze se nepodařilo zazipovat: %2." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + c.limit);
        qdtest::TempDir small;
        QStringList args { c.limit };
        // The tmpfs goes on small.path, which is also the child's TMPDIR, so the upload tree lives
        // on the small disk. With --fsize the limit applies to every file the child writes.
        if (QString(c.limit) == "--tmpfs")
            args << small.path();
        // 1024 KB cannot hold the 2048 KB copy. 3072 KB holds the copy but not the copy and its
        // zip.
        args << QString::number(c.kb) << "--name" << QString(c.step) + c.limit << "--db"
             << dir.file("zhevor.fdb");
        Child child(args, small.path());
        ASSERT_TRUE(child.process.waitForFinished(120000));
        const QString out = QString::fromUtf8(child.process.readAllStandardOutput());
        const QString err = QString::fromUtf8(child.process.readAllStandardError());
        ASSERT_EQ(child.process.exitCode(), 0) << err.toStdString();
        const bool tmpfs = out.startsWith("limit=tmpfs");
        // A file-size limit caps each file, not their sum, so the zip case needs the tmpfs and is
        // skipped without one.
        if (!tmpfs && QString(c.step) == "zip") {
            std::printf(
                "no tmpfs could be mounted; a file-size limit cannot fill the disk between two files\n");
            continue;
        }
        // Under a file-size limit the engine may say either.
        QStringList causes { QStringLiteral("na disku není dost volného místa") };
        if (!tmpfs)
            causes << QStringLiteral("soubor by překročil největší povolenou velikost");
        bool found = false;
        for (const QString& cause : causes) {
            // Unattended boxes come as one line each, line breaks shown as " | ".
            const QString expected = QString::fromUtf8(c.failure)
                                         .replace("%1", dir.file("zhevor.fdb"))
                                         .replace("%2", cause)
                                         .replace("\r\n", " | ");
            // Any one of the accepted causes is enough.
            found = found || err.contains(expected);
        }
        EXPECT_TRUE(found) << err.toStdString();
        EXPECT_FALSE(err.contains("Databáze byla odeslána.")) << err.toStdString();
        // No untranslated system text about disk space may reach the user.
        EXPECT_FALSE(err.contains("No space")) << err.toStdString();
    }
}

// The window goes on while a big archive is zipped and while a database
// server that takes the connection and never answers is waited for (given
// up after the connect limit, with the cause).
TEST_F(SendFixture, TheWindowNeverFreezes)
{
    qdtest::FtpsServer ftp;
    qdtest::HttpSink http;
    SilentServer silent;
    // more sets the database connect limit to 2 s for the silent server below.
    configure(ftp, http, ftp.certificate(), QStringLiteral("masterkey"),
        QStringLiteral("[Database]\nConnectTimeoutSeconds=2\n"));
    // 64 MiB of random bytes does not shrink, so zipping takes a noticeable time.
    QByteArray noise(64 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator gen(11);
    gen.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    writeFile(dir.file("big.bin"), noise);
    noise.clear();
    {
        // Zipped at full length; the (slow) transfer is then cancelled.
        QStringList others { dir.file("big.bin") };
        TSendParams params;
        params.LoggedUser = "admin";
        QTimer clicker;
        // Every 20 ms the wait window is checked. Once its status says "Odesílám", the zip is done
        // and the transfer is cancelled.
        QObject::connect(&clicker, &QTimer::timeout, [&] {
            TfrmQDWait* wait = p_WaitWindow();
            if (wait && wait->isVisible() && wait->labStav1->text().startsWith("Odesílám"))
                wait->btnStornoClick();
        });
        clicker.start(20);
        ScopedAnswerer answers;
        LoopWatch watch;
        p_SendSupportFiles(nullptr, &others, params);
        // The event loop may not stand still for 500 ms or more at any point of the upload.
        EXPECT_LT(watch.longest(), 500);
        ASSERT_EQ(answers.records().size(), 1u);
        EXPECT_TRUE(answers.records()[0].text.contains(
            "Odeslání dodatečných souborů se nezdařilo: \r\npřerušeno uživatelem"))
            << answers.records()[0].text.toStdString();
    }
    {
        const QString line = QStringLiteral("127.0.0.1/%1:/data/zhevor.fdb").arg(silent.port());
        QStringList dbs { line };
        TSendParams params;
        params.LoggedUser = "admin";
        ScopedAnswerer answers;
        LoopWatch watch;
        QElapsedTimer took;
        took.start();
        p_SendSupportFiles(&dbs, nullptr, params);
        EXPECT_LT(watch.longest(), 500);
        // With the 2 s connect limit, the whole call must end well within 30 s.
        EXPECT_LT(took.elapsed(), 30000);
        ASSERT_FALSE(answers.records().empty());
        // The cause names the server line's host and port and the 2 s limit.
        EXPECT_TRUE(answers.records().back().text.contains(QStringLiteral(
            "Kopii databáze %1 se nepodařilo vytvořit: server databáze 127.0.0.1/%2 neodpověděl do 2 s.")
                                                               .arg(line)
                                                               .arg(silent.port())))
            << answers.records().back().text.toStdString();
    }
}

// Cancel in the wait window stops the upload where it is: nothing more
// leaves, no success is reported, and the copies are gone.
TEST_F(SendFixture, CancelStopsTheUploadAndCleansUp)
{
    qdtest::FtpsServer ftp;
    qdtest::HttpSink http;
    configure(ftp, http, ftp.certificate());
    // 48 MiB makes zipping the other files last long enough for the clicker to catch it.
    QByteArray noise(48 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator gen(13);
    gen.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    writeFile(dir.file("big.bin"), noise);
    noise.clear();
    makeDatabase(dir.file("zhevor.fdb"), 64);
    QStringList dbs { dir.file("zhevor.fdb") };
    QStringList others { dir.file("big.bin") };
    TSendParams params;
    params.LoggedUser = "admin";
    QTimer clicker;
    bool clicked = false;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        TfrmQDWait* wait = p_WaitWindow();
        if (!clicked && wait && wait->isVisible()
            && wait->labStav1->text().startsWith("Probíhá zipování ostatních")) {
            // clicked ensures a single cancel, even though the status may stay the same for many
            // ticks.
            clicked = true;
            wait->btnStornoClick();
        }
    });
    clicker.start(20);
    ScopedAnswerer answers;
    TclSend engine;
    engine.p_SendFiles(&dbs, &others, params);
    clicker.stop();
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(engine.Cancelled());
    // A cancel gives exactly one box, with no success or failure boxes around it.
    ASSERT_EQ(answers.records().size(), 1u) << texts(answers).join("\n").toStdString();
    EXPECT_TRUE(answers.records()[0].text.contains("Odesílání bylo přerušeno uživatelem."));
    // Nothing reached the server, no report was posted, and no upload tree is left.
    EXPECT_TRUE(remoteFolders(ftp.uploadRoot()).isEmpty());
    EXPECT_TRUE(http.requests().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(engine.TmpRoot()));
    EXPECT_TRUE(uploadTrees().isEmpty());
}
