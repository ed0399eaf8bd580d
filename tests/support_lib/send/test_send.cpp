#include "support/send/fQDException.h"

#include "controls/AEdit.h"
#include "platform/msgbox/msgbox.h"
#include "platform/text/qdtext.h"
#include "support/QDzip.h"
#include "tests/support/fbserver.h"
#include "tests/support/fbtestdb.h"
#include "tests/support/ftpsserver.h"
#include "tests/support/httpsink.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

#include <cstdio>
#include <dirent.h>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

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
    while (dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names << qd::text::fromWin1250(name);
    }
    ::closedir(d);
    names.sort();
    return names;
}

// The remote folder under a plain name, so Qt's file classes can read it
// (its WIN1250 bytes are no valid UTF-8).
QString rawPathOf(const QString& root, const QString& folder)
{
    const QByteArray from = QFile::encodeName(root) + '/' + qd::text::toWin1250(folder);
    const QString to = root + QStringLiteral("/check-") + QString::number(qHash(folder));
    if (::rename(from.constData(), QFile::encodeName(to).constData()) != 0)
        return root + QStringLiteral("/<not renamed>");
    return to;
}

// The form fields of a posted body, decoded from WIN1250.
QList<QPair<QString, QString>> formFields(const QByteArray& body)
{
    QList<QPair<QString, QString>> fields;
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        fields.append({ qd::text::fromWin1250(QByteArray::fromPercentEncoding(pair.left(eq))),
            qd::text::fromWin1250(QByteArray::fromPercentEncoding(pair.mid(eq + 1))) });
    }
    return fields;
}

QStringList texts(const ScopedAnswerer& answers)
{
    QStringList list;
    for (const auto& r : answers.records())
        list << "[" + r.caption + "] " + r.text;
    return list;
}

class SendFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qdtest::FtpsServer::available())
            GTEST_SKIP() << "vsftpd or openssl missing (tools/run.sh installs them)";
    }
    void configure(const qdtest::FtpsServer& ftp, const qdtest::HttpSink& http, const QString& caFile,
        const QString& sysdbaPassword = QStringLiteral("masterkey"))
    {
        writeFile(dir.file("zhevor.ini"),
            QStringLiteral("[Secrets]\nSupportFtpHost=127.0.0.1\nSupportFtpPort=%1\nSupportFtpUser=%2\n"
                           "SupportFtpPassword=%3\nSupportWebHost=%4\nSupportCaFile=%5\nSysdbaPassword=%6\n")
                .arg(ftp.port())
                .arg(ftp.user(), ftp.password(), http.baseUrl(), caFile, sysdbaPassword)
                .toUtf8());
        settings = std::make_unique<qdtest::ScopedEnv>("QD_SETTINGS_FILE", dir.file("zhevor.ini"));
    }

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
    const QDateTime t(QDate(2026, 3, 7), QTime(9, 5, 1));
    EXPECT_EQ(TclSend::p_FtpDirName("", t), "2026-03-07 09-05-01");
    EXPECT_EQ(TclSend::p_FtpDirName("  ", t), "2026-03-07 09-05-01");
    EXPECT_EQ(TclSend::p_FtpDirName("Novák / Test", t), "2026-03-07 09-05-01_Novák   Test");
    EXPECT_EQ(TclSend::p_FtpDirName(" a\\b:c*d?e\"f<g>h|i ", t), "2026-03-07 09-05-01_ a b c d e f g h i ");
    EXPECT_EQ(TclSend::p_FtpDirName("a\r\nMKD x\tb\x7f", t), "2026-03-07 09-05-01_a  MKD x b ");
}

TEST(SendRules, DuplicateNamesIgnoreCaseAndFolders)
{
    EXPECT_FALSE(TclSend::p_HasDuplicateNames({ "/a/x.log", "/a/y.log", "", "" }));
    EXPECT_TRUE(TclSend::p_HasDuplicateNames({ "/a/x.log", "/b/X.LOG" }));
    EXPECT_TRUE(TclSend::p_HasDuplicateNames({ "srv:C:\\Data\\Zhevor.gdb", "srv2:/data/zhevor.gdb" }));
}

TEST(SendRules, FormValuesAreEncodedWhole)
{
    const TSendReport report { { "pozn", "řádek\r\nuser=x&prg=Y" }, { "user", "admin" } };
    const QByteArray body = TclSend::p_FormBody(report);
    EXPECT_EQ(body, "pozn=%F8%E1dek%0D%0Auser%3Dx%26prg%3DY&user=admin");
    const auto fields = formFields(body);
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0].second, "řádek\r\nuser=x&prg=Y");
    EXPECT_THROW(TclSend::p_FormBody({ { "pozn", QStringLiteral("\u4e2d") } }), qd::text::EncodingError);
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
    configure(ftp, http, ftp.certificate());
    qdtest::EmbeddedDb db;
    db.run("CREATE TABLE QXR$PARAMS (UZIV VARCHAR(31), SEKCE VARCHAR(31), NAZEV VARCHAR(31), VALUE_S "
           "VARCHAR(100));\n"
           "INSERT INTO QXR$PARAMS VALUES ('QXR$PARAMS', 'DATABASE', 'VERSION', '1.7.9');\n");
    db.db().Close();
    writeFile(dir.file("logs1/upgrade.log"), "první log");
    writeFile(dir.file("logs2/UPGRADE.LOG"), "druhý log");

    // The second line names the same file through the loopback server.
    QStringList dbs { db.path(), "", "localhost/3050:" + db.path() };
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
    engine.p_SendFiles(&dbs, &others, params);

    // The caller's lists lose their empty lines.
    EXPECT_EQ(dbs.size(), 2);
    EXPECT_EQ(others.size(), 3);
    EXPECT_EQ(texts(answers),
        (QStringList { "[Informace] Databáze byly odeslány.", "[Informace] E-mail byl odeslán.",
            "[Upozornění] Při odesílání souborů na FTP server Queltar s.r.o. došlo k chybám:\r\n\r\n"
            "Soubor "
                + dir.file("missing.txt") + " nebyl nalezen.\r\n" }));

    const QStringList folders = remoteFolders(ftp.uploadRoot());
    ASSERT_EQ(folders.size(), 1);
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
    EXPECT_EQ(
        QDir(out + "/db").entryList(QDir::Files, QDir::Name), (QStringList { "0_test.fdb", "1_test.fdb" }));
    EXPECT_EQ(readFile(out + "/db/0_test.fdb"), readFile(db.path()));
    EXPECT_EQ(readFile(out + "/db/1_test.fdb"), readFile(db.path()));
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
    EXPECT_EQ(keys,
        (QStringList { "prg", "verze", "verzedb", "user", "pozn", "kontakt", "datumexe", "umistenidb",
            "verzefb", "chyba", "windows_version" }));
    EXPECT_EQ(fields[0].second, "RAVNEL");
    EXPECT_EQ(fields[2].second, "1.7.9");
    EXPECT_EQ(fields[3].second, "Admin");
    EXPECT_EQ(fields[4].second, "řádek 1\r\nuser=hacker&prg=X");
    EXPECT_EQ(fields[5].second, "Novák / Test, novak@example.org, 777 123 456");
    EXPECT_EQ(fields[7].second, db.path());
    EXPECT_TRUE(fields[8].second.contains("Firebird")) << fields[8].second.toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d - RAVNEL$")
                    .match(fields[9].second)
                    .hasMatch())
        << fields[9].second.toStdString();
    EXPECT_FALSE(fields[10].second.isEmpty());
    // email.txt holds the same report.
    EXPECT_TRUE(readFile(out + "/other/3_email.txt").startsWith("prg=RAVNEL\r\nverze="));

    // The private tree is gone.
    EXPECT_FALSE(engine.TmpRoot().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(engine.TmpRoot()));
}

TEST_F(SendFixture, UntrustedOrMisnamedCertificateIsRefused)
{
    for (const bool wrongHost : { false, true }) {
        qdtest::FtpsServer ftp(
            wrongHost ? QStringLiteral("support.example.invalid") : QStringLiteral("127.0.0.1"));
        qdtest::HttpSink http;
        configure(ftp, http, wrongHost ? ftp.certificate() : ftp.foreignCertificate());
        writeFile(dir.file("a.txt"), "a");
        QStringList others { dir.file("a.txt") };
        TSendParams params;
        params.LoggedUser = "admin";
        ScopedAnswerer answers;
        p_SendSupportFiles(nullptr, &others, params);
        ASSERT_EQ(answers.records().size(), 1u) << wrongHost;
        EXPECT_EQ(answers.records()[0].kind, MessageKind::Warning);
        EXPECT_TRUE(answers.records()[0].text.contains("Připojení k FTP serveru se nezdařilo.\r\n"))
            << answers.records()[0].text.toStdString();
        EXPECT_TRUE(remoteFolders(ftp.uploadRoot()).isEmpty());
        EXPECT_TRUE(http.requests().isEmpty());
    }
}

TEST_F(SendFixture, InterruptedTransferIsReported)
{
    qdtest::FtpsServer ftp;
    qdtest::HttpSink http;
    configure(ftp, http, ftp.certificate());
    QByteArray noise(3 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator gen(7);
    gen.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    writeFile(dir.file("big.fdb"), noise);
    QStringList dbs { dir.file("big.fdb") };
    TSendParams params;
    params.LoggedUser = "admin";
    const TSendFtpWorkHook old = p_SetSendFtpWorkHook([&](const QString& file, qint64 done, qint64) {
        if (file == "db.zip" && done > 0)
            ftp.stop();
    });
    ScopedAnswerer answers;
    p_SendSupportFiles(&dbs, nullptr, params);
    p_SetSendFtpWorkHook(old);
    ASSERT_FALSE(answers.records().empty());
    const auto& last = answers.records().back();
    EXPECT_EQ(last.kind, MessageKind::Warning);
    EXPECT_TRUE(last.text.contains("Odeslání databáze se nezdařilo: \r\n( Spojení bylo přerušeno )"))
        << last.text.toStdString();
    for (const auto& r : answers.records())
        EXPECT_NE(r.text, "Databáze byla odeslána.");
}

TEST_F(SendFixture, OnlyAdminSendsDatabasesAndAFailedPostIsReported)
{
    qdtest::FtpsServer ftp;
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
    EXPECT_EQ(
        QDir(rawPathOf(ftp.uploadRoot(), folders[0])).entryList(QDir::Files), QStringList { "other.zip" });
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
    int n = 0;
    for (const char* folder : { "a", "b" }) {
        const QString path = fb.dataDir() + "/pull-" + folder + "/zhevor.fdb";
        QDir().mkpath(QFileInfo(path).path());
        QFile::remove(path);
        qd::fb::Database db;
        db.DatabaseName = fb.dbName(path);
        db.DBParams = fb.params();
        db.CreateDatabase({});
        qdtest::runSqlScript(db, QStringLiteral("CREATE TABLE T%1 (A INTEGER);\n").arg(++n));
        db.Close();
        dbs << remoteHost + ":" + path;
    }
    dbs << remoteHost + ":" + fb.dataDir() + "/nothing/zhevor.fdb";
    TSendParams params;
    params.LoggedUser = "admin";
    ScopedAnswerer answers;
    TclSend engine;
    engine.p_SendFiles(&dbs, nullptr, params);
    ASSERT_FALSE(answers.records().empty());
    const QString last = answers.records().back().text;
    EXPECT_TRUE(last.contains("Stažení databáze " + dbs[2] + " ze vzdáleného počítače se nezdařilo: "))
        << last.toStdString();
    EXPECT_TRUE(last.contains("Soubor databáze " + dbs[2] + " nebyl nalezen.")) << last.toStdString();
    EXPECT_FALSE(last.contains(qdtest::FbServer::password()));

    const QStringList folders = remoteFolders(ftp.uploadRoot());
    ASSERT_EQ(folders.size(), 1);
    const QString out = dir.file("out");
    QDir().mkpath(out);
    ASSERT_TRUE(TQDZip::p_UnZip(rawPathOf(ftp.uploadRoot(), folders[0]) + "/db.zip", out));
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name), (QStringList { "0_zhevor.fbk", "1_zhevor.fbk" }));
    const QByteArray first = readFile(out + "/0_zhevor.fbk");
    const QByteArray second = readFile(out + "/1_zhevor.fbk");
    EXPECT_GT(first.size(), 1000);
    EXPECT_TRUE(first.contains("T1") && !first.contains("T2"));
    EXPECT_TRUE(second.contains("T2") && !second.contains("T1"));
}
