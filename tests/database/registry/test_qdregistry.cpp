// Stored connection settings: the scrambler, the registry and INI forms, and
// the generic registry readers. No database is opened here: the settings
// only fill the database component.

#include "database/QDRegistry.h"

#include "platform/files/appsettings.h"
#include "platform/files/atomicfile.h"
#include "platform/firebird/fbdb.h"
#include "platform/msgbox/msgbox.h"
#include "platform/registry/inifile.h"
#include "platform/registry/registry.h"
#include "tests/support/testenv.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <random>

using qd::platform::IniFile;
using qd::platform::Registry;

namespace {

// Every test gets its own registry store and settings file, so nothing of
// the user's own configuration leaks in and nothing leaks out.
class StoreTest : public ::testing::Test {
protected:
    qdtest::TempDir dir;
    // QD_REGISTRY_DIR is pointed into the temp folder, so every registry value written by a test
    // goes to that test's own store and disappears with it.
    qdtest::ScopedEnv registryDir{"QD_REGISTRY_DIR", dir.path() + "/registry"};
    // The settings file named by QD_SETTINGS_FILE supplies the scrambler key and the default
    // administrator password, as KeysComeFromTheSettingsFile and
    // IniDefaultPasswordFollowsTheSettingsFile show. At the start of each test it does not exist
    // yet, so the built-in defaults apply.
    qdtest::ScopedEnv settingsFile{"QD_SETTINGS_FILE", dir.path() + "/zhevor.ini"};
    // Message boxes are captured rather than shown. Tests check boxes.records() to see whether a
    // failure was reported, and that nothing was reported on success.
    qd::platform::ScopedAnswerer boxes;
};

// Returns the 256 byte values 0 to 255 in order, so each byte value is scrambled at least once.
QByteArray allBytes()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(static_cast<char>(i));
    return b;
}

} // namespace

// ---- Scrambler -----------------------------------------------------------------------

TEST(Scrambler, RoundTripOverAllByteValuesAndKeys)
{
    const TQDScramblerConstants c{52845, 22719};
    const QByteArray plain = allBytes() + allBytes(); // the state runs on across repeats
    // The keys cover both ends of the 16-bit range, 0 and 65535, plus the general default key
    // 23117.
    for (std::uint16_t key : {std::uint16_t(0), std::uint16_t(1), std::uint16_t(23117), std::uint16_t(65535)}) {
        const QByteArray scrambled = p_ScrambleBytes(plain, key, c);
        ASSERT_EQ(scrambled.size(), plain.size());
        // This must hold even for key 0: only the first byte passes through unchanged, and the
        // rest differ.
        EXPECT_NE(scrambled, plain);
        EXPECT_EQ(p_UnscrambleBytes(scrambled, key, c), plain) << "key " << key;
    }
}

TEST(Scrambler, RandomTextsRoundTripThroughTheDigitForm)
{
    qdtest::TempDir dir;
    qdtest::ScopedEnv settings("QD_SETTINGS_FILE", dir.path() + "/none.ini");
    // A fixed seed makes each failing text reproducible.
    std::mt19937 rng(42);
    // Every character here must exist in WIN1250, or p_EncryptToDigits throws EQDCryptError. The
    // set mixes quote, escape, SQL and format characters with Czech letters and typographic marks.
    const QString alphabet = QStringLiteral("abcXYZ019 '\"\\;=%$ěščřžýáíéúůťďňĚŠČŘŽÝÁÍÉÚŮ€„“");
    for (int n = 0; n < 200; ++n) {
        QString text;
        // Lengths run from 0 to 39, so the empty text is tried as well.
        const int len = int(rng() % 40);
        for (int i = 0; i < len; ++i)
            text += alphabet[int(rng() % alphabet.size())];
        const QString digits = p_EncryptToDigits(text, p_CryptKeyGeneral());
        // Each character becomes one WIN1250 byte, written as a three-digit decimal group, so a
        // 5-character text gives 15 digits.
        ASSERT_EQ(digits.size(), 3 * text.size()) << qPrintable(text);
        for (QChar ch : digits)
            ASSERT_TRUE(ch.isDigit());
        EXPECT_EQ(p_DecryptFromDigits(digits, p_CryptKeyGeneral()), text);
        // The byte form with an arbitrary key, 777, must round-trip too.
        EXPECT_EQ(p_DecryptText(p_EncryptText(text, 777), 777), text);
    }
}

TEST(Scrambler, StoredFormOfTheDefaultKeysStaysFixed)
{
    // Both programs and every stored setting depend on these keys.
    qdtest::TempDir dir;
    qdtest::ScopedEnv settings("QD_SETTINGS_FILE", dir.path() + "/none.ini");
    // These are the defaults, because the settings file named above does not exist.
    EXPECT_EQ(p_CryptKeyGeneral(), 23117);
    EXPECT_EQ(p_CryptKeyZhevorSK(), 19661);
    EXPECT_EQ(p_ScramblerConstants().multiplier, 52845);
    EXPECT_EQ(p_ScramblerConstants().addend, 22719);
    // Key 0: the first byte passes unchanged, so the code 7 is stored "007".
    EXPECT_EQ(p_EncryptToDigits(QStringLiteral("\x07"), 0), QStringLiteral("007"));
    // The same text gives different digits under the two program keys, so a value stored with one
    // key cannot be read back with the other.
    EXPECT_NE(p_EncryptToDigits("masterkey", p_CryptKeyGeneral()), p_EncryptToDigits("masterkey", p_CryptKeyZhevorSK()));
    EXPECT_EQ(p_EncryptToDigits(QString(), p_CryptKeyGeneral()), QString());
}

TEST(Scrambler, KeysComeFromTheSettingsFile)
{
    qdtest::TempDir dir;
    const QString path = dir.path() + "/zhevor.ini";
    qdtest::ScopedEnv settings("QD_SETTINGS_FILE", path);
    // This is computed with the default key, since the settings file is not yet written.
    const QString before = p_EncryptToDigits(QStringLiteral("heslo"), p_CryptKeyGeneral());
    // The very next p_CryptKeyGeneral call already returns the new key, so the key is not cached
    // across this write.
    qd::platform::AppSettings(path).setValue("Secrets", "ScramblerKey", "1234");
    EXPECT_EQ(p_CryptKeyGeneral(), 1234);
    const QString after = p_EncryptToDigits(QStringLiteral("heslo"), p_CryptKeyGeneral());
    EXPECT_NE(before, after);
    EXPECT_EQ(p_DecryptFromDigits(after, 1234), QStringLiteral("heslo"));
}

TEST(Scrambler, ReadingRulesOfTheDigitForm)
{
    const std::uint16_t key = 23117;
    // "abcd" gives 12 digits in groups at offsets 0, 3, 6 and 9.
    const QString digits = p_EncryptToDigits(QStringLiteral("abcd"), key);
    // A trailing group of one or two characters is ignored.
    EXPECT_EQ(p_DecryptFromDigits(digits + "1", key), QStringLiteral("abcd"));
    // A two-character tail is dropped like a one-character tail.
    EXPECT_EQ(p_DecryptFromDigits(digits + "12", key), QStringLiteral("abcd"));
    // The first group that is not a number ends the reading.
    EXPECT_EQ(p_DecryptFromDigits(digits.left(6) + "x12" + digits.mid(9), key), QStringLiteral("ab"));
    // A group led by a space is not a number either; no trimming is done, so only "a" is read.
    EXPECT_EQ(p_DecryptFromDigits(digits.left(3) + " 12" + digits.mid(6), key), QStringLiteral("a"));
    // Three letters form one group that is not a number, so nothing is read.
    EXPECT_EQ(p_DecryptFromDigits(QStringLiteral("abc"), key), QString());
    // Groups above 255 keep their low 8 bits.
    EXPECT_EQ(p_DigitsToBytes(QStringLiteral("300007")), QByteArray("\x2c\x07", 2));
}

TEST(Scrambler, CharacterOutsideWin1250IsRefused)
{
    // The message tells where the character is but never shows it: it is a
    // piece of the password. A character outside the basic plane counts once.
    struct Case {
        // The password that must be refused.
        QString password;
        // The position phrase that the message must contain, counted from 1.
        const char* position;
        // The offending character, which must never appear in the message.
        QString secret;
    } cases[] = {
        {QStringLiteral("heslo中"), "na 6. místě", QStringLiteral("中")},
        {QStringLiteral("\U0001F600x\u0416"), "na 1. místě", QStringLiteral("\U0001F600")},
        {QStringLiteral("ab\u0416"), "na 3. místě", QStringLiteral("\u0416")},
    };
    for (const Case& c : cases) {
        try {
            p_EncryptToDigits(c.password, 23117);
            // Reached only if the encryption returned instead of throwing.
            ADD_FAILURE() << "no exception for position " << c.position;
        } catch (const EQDCryptError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.position))) << qPrintable(e.message());
            EXPECT_FALSE(e.message().contains(c.secret)) << qPrintable(e.message());
            // The message also names the code page, so the user knows which characters are
            // allowed.
            EXPECT_TRUE(e.message().contains(QStringLiteral("WIN1250")));
        }
    }
    // p_EncryptText refuses a character outside WIN1250 as well, here "ø".
    EXPECT_THROW(p_EncryptText(QStringLiteral("ø"), 1), EQDCryptError);
}

// ---- Section rules ---------------------------------------------------------------------

TEST(SectionRules, GlobalSectionReplacesAllButMyrk)
{
    struct Case {
        const char* section;
        bool hasGlobal;
        const char* expected;
    } cases[] = {
        {"PC1_NOVAK", false, "PC1_NOVAK"}, {"PC1_NOVAK", true, "ZHEVOR_GLOBAL"},
        {"MYRK", true, "MYRK"},            {"MYRK", false, "MYRK"},
        {"myrk", true, "ZHEVOR_GLOBAL"},   {"ZHEVOR_GLOBAL", true, "ZHEVOR_GLOBAL"},
    };
    // MYRK keeps its own section even when the global section exists, but the match is
    // case-sensitive, so "myrk" is redirected. Every other name goes to the global section only
    // when the file has one.
    for (const auto& c : cases)
        EXPECT_EQ(p_DbParamsIniSection(c.section, c.hasGlobal), QString(c.expected)) << c.section;
}

TEST_F(StoreTest, IniReaderFollowsTheSectionRule)
{
    IniFile ini(dir.file("JOQ8.ini"));
    ini.WriteString("PC1_NOVAK", "DatabaseName", "/data/own.fdb");
    ini.WriteString("MYRK", "DatabaseName", "/data/myrk.fdb");
    qd::fb::Database db;

    // With no global section yet, the program's own section is read.
    p_ReadDbParamsIni(&ini, "PC1_NOVAK", &db);
    EXPECT_EQ(db.DatabaseName, "/data/own.fdb");

    // Once the global section exists, every section but MYRK reads from it. This includes "OTHER",
    // which has no section of its own.
    ini.WriteString("ZHEVOR_GLOBAL", "DatabaseName", "/data/global.fdb");
    p_ReadDbParamsIni(&ini, "PC1_NOVAK", &db);
    EXPECT_EQ(db.DatabaseName, "/data/global.fdb");
    p_ReadDbParamsIni(&ini, "OTHER", &db);
    EXPECT_EQ(db.DatabaseName, "/data/global.fdb");
    p_ReadDbParamsIni(&ini, "MYRK", &db);
    EXPECT_EQ(db.DatabaseName, "/data/myrk.fdb");

    db.DatabaseName = "untouched";
    // A null INI file changes nothing in the component.
    p_ReadDbParamsIni(nullptr, "MYRK", &db);
    // Neither does an empty section name.
    p_ReadDbParamsIni(&ini, QString(), &db);
    EXPECT_EQ(db.DatabaseName, "untouched");
}

// ---- Connection settings: INI form ------------------------------------------------------

TEST_F(StoreTest, IniFormRoundTripAndDefaults)
{
    const QString path = dir.file("prog.ini");
    qd::fb::Database db;
    // A server prefix with backslashes must survive the round trip unchanged.
    db.DatabaseName = "srv:C:\\Data\\Zhevor.gdb";
    db.LoginPrompt = true;
    db.SQLDialect = 1;
    // The user name is in lower case, and the password holds an apostrophe and an accented letter.
    db.DBParams = QStringList{"user_name=sysdba", "password=Tajné'heslo", "sql_role_name=SPRAVCE", "lc_ctype=WIN1250"};
    {
        IniFile ini(path);
        // The inner block ends this IniFile before the file's mode is checked and the file is
        // reopened below.
        ASSERT_TRUE(p_WriteDbParamsIni(&ini, "PC1_NOVAK", &db));
    }
    // A file created for the settings is the user's own.
    EXPECT_EQ(QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    IniFile ini(path);
    // The INI form uses its own key names: user_name is stored as User_name, sql_role_name as
    // SQLrole, and lc_ctype as Characters.
    EXPECT_EQ(ini.ReadSection("PC1_NOVAK"), QStringList({"DatabaseName", "LoginPrompt", "SQLDialect", "User_name",
                                                         "Password", "SQLrole", "Characters"}));
    // The user name is stored upper-cased.
    EXPECT_EQ(ini.ReadString("PC1_NOVAK", "User_name", ""), "SYSDBA");
    // LoginPrompt is stored as "1".
    EXPECT_EQ(ini.ReadString("PC1_NOVAK", "LoginPrompt", ""), "1");
    const QString stored = ini.ReadString("PC1_NOVAK", "Password", "");
    EXPECT_FALSE(stored.contains("heslo"));
    // The 11-character password becomes 33 digits in three-digit groups.
    EXPECT_EQ(stored.size(), 3 * QString("Tajné'heslo").size());

    qd::fb::Database back;
    p_ReadDbParamsIni(&ini, "PC1_NOVAK", &back);
    EXPECT_EQ(back.DatabaseName, db.DatabaseName);
    EXPECT_TRUE(back.LoginPrompt);
    EXPECT_EQ(back.SQLDialect, 1);
    // The user name comes back upper-cased; the original lower case is not restored.
    EXPECT_EQ(back.DBParams, QStringList({"user_name=SYSDBA", "password=Tajné'heslo", "sql_role_name=SPRAVCE",
                                          "lc_ctype=WIN1250"}));

    // Empty password and missing keys: the administrator's default password,
    // Win1250, dialect 3, no login prompt; an odd dialect is taken as it is.
    ini.WriteString("BARE", "DatabaseName", "/data/x.fdb");
    // The INI reader takes dialect 4 as it stands. The registry reader in RegistryReadRules leaves
    // the current dialect instead.
    ini.WriteString("BARE", "SQLDialect", "4");
    p_ReadDbParamsIni(&ini, "BARE", &back);
    EXPECT_EQ(back.SQLDialect, 4);
    EXPECT_FALSE(back.LoginPrompt);
    // lc_ctype defaults to "Win1250", a different spelling from the "WIN1250" written above.
    EXPECT_EQ(back.DBParams, QStringList({"user_name=", "password=quillnorb", "sql_role_name=", "lc_ctype=Win1250"}));
    EXPECT_TRUE(boxes.records().empty());
}

namespace {

// Modes of the temporary files that carried a password on their way into an
// INI file (the atomic writer's hook sees each one before its rename).
std::vector<QFileDevice::Permissions>& passwordFileModes()
{
    // This list is shared by every caller, so each test clears it before use.
    static std::vector<QFileDevice::Permissions> modes;
    return modes;
}

// Only temporary files whose content contains "Password=" are recorded, so writes that carry no
// password are not checked.
void recordPasswordFileMode(const QString& tempPath)
{
    QFile f(tempPath);
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains("Password="))
        passwordFileModes().push_back(QFileInfo(tempPath).permissions());
}

struct AtomicWriteHookGuard {
    // Installs the hook for as long as the guard lives.
    explicit AtomicWriteHookGuard(qd::platform::AtomicWriteHook hook)
    {
        qd::platform::setAtomicWriteHookForTests(hook);
    }
    // Clears the hook even when a failed ASSERT leaves the test early, so later tests run without
    // it.
    ~AtomicWriteHookGuard() { qd::platform::setAtomicWriteHookForTests(nullptr); }
};

} // namespace

TEST_F(StoreTest, IniFileNeverHoldsThePasswordReadableByOthers)
{
    // Removes records left over from earlier runs.
    passwordFileModes().clear();
    AtomicWriteHookGuard hook(&recordPasswordFileMode);
    qd::fb::Database db;
    db.DatabaseName = "/data/Zhevor.fdb";
    db.DBParams = QStringList{"user_name=sysdba", "password=tajne"};

    const QString fresh = dir.file("fresh.ini");
    {
        IniFile ini(fresh);
        ASSERT_TRUE(p_WriteDbParamsIni(&ini, "PC1_NOVAK", &db));
    }
    // Confirms the hook saw at least one file with a password; otherwise the loop below would pass
    // with nothing checked.
    ASSERT_FALSE(passwordFileModes().empty());
    for (auto mode : passwordFileModes())
        EXPECT_EQ(mode & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // A file that already exists readable by others is made private before
    // the password goes in: the scrambling is no encryption.
    const QString shared = dir.file("shared.ini");
    {
        QFile f(shared);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Jina]\r\nA=1\r\n");
    }
    // Owner may read and write, group and others may read: the mode of a settings file shared with
    // other users.
    const auto sharedMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                            | QFileDevice::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(shared, sharedMode));
    // Clears the records of the first file, so only writes to the shared file are checked.
    passwordFileModes().clear();
    IniFile ini(shared);
    ASSERT_TRUE(p_WriteDbParamsIni(&ini, "PC1_NOVAK", &db));
    ASSERT_FALSE(passwordFileModes().empty());
    for (auto mode : passwordFileModes())
        EXPECT_EQ(mode & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // After the rename, the final file is private too, not just the temporary one.
    EXPECT_EQ(QFileInfo(shared).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(StoreTest, IniDefaultPasswordFollowsTheSettingsFile)
{
    // The default password comes from SysdbaPassword in the settings file when the INI file stores
    // none.
    qd::platform::AppSettings(dir.path() + "/zhevor.ini").setValue("Secrets", "SysdbaPassword", "jine");
    IniFile ini(dir.file("a.ini"));
    // Only the database name is written, so the password key is missing.
    ini.WriteString("S", "DatabaseName", "/x.fdb");
    qd::fb::Database db;
    p_ReadDbParamsIni(&ini, "S", &db);
    EXPECT_EQ(db.ParamValue("password"), "jine");
}

TEST_F(StoreTest, EmptyIniSectionFallsThroughToTheRegistry)
{
    qd::fb::Database db;
    db.DatabaseName = "/reg/zhevor.fdb";
    db.DBParams = QStringList{"user_name=u", "password=p"};
    ASSERT_TRUE(p_WriteDbParamsReg(&db, "Zhevor"));

    IniFile ini(dir.file("empty.ini"));
    qd::fb::Database back;
    // The INI section "NOTHING" is empty, so the reader falls through to the registry key and
    // reports success from it.
    EXPECT_TRUE(TQDRegistry::p_ReadDbParams(&back, &ini, "NOTHING", "\\Software\\QUELTAR\\Zhevor", p_CryptKeyGeneral()));
    EXPECT_EQ(back.DatabaseName, "/reg/zhevor.fdb");
    EXPECT_EQ(back.ParamValue("password"), "p");
    // Without a registry section an empty INI section reads as nothing.
    EXPECT_FALSE(TQDRegistry::p_ReadDbParams(&back, &ini, "NOTHING", QString(), p_CryptKeyGeneral()));
}

// ---- Connection settings: registry form -------------------------------------------------

TEST_F(StoreTest, RegistryFormRoundTrip)
{
    qd::fb::Database db;
    db.DatabaseName = "localhost:/data/Zhevor.fdb";
    db.SQLDialect = 3;
    db.DBParams = QStringList{"user_name=sysdba", "password=quillnorb", "lc_ctype=WIN1250"};
    ASSERT_TRUE(p_WriteDbParamsReg(&db, "Zhevor"));

    Registry reg(qd::platform::HKEY_CURRENT_USER, qd::platform::KEY_READ);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\QUELTAR\\Zhevor"));
    // The registry form names the user UserName, the role Role and the charset CharSet. It always
    // writes a Role value, empty here.
    EXPECT_EQ(reg.GetValueNames(),
              QStringList({"CharSet", "DatabaseName", "LoginPrompt", "Password", "Role", "SQLDialect", "UserName"}));
    EXPECT_EQ(reg.ReadString("UserName").value(), "SYSDBA");
    EXPECT_EQ(reg.ReadString("Role").value(), "");
    // LoginPrompt is stored as an integer, not as text.
    EXPECT_EQ(reg.GetDataType("LoginPrompt"), qd::platform::RegDataType::Integer);
    // The registry stores the password in the same digit form, under the general key.
    EXPECT_EQ(reg.ReadString("Password").value(), p_EncryptToDigits("quillnorb", p_CryptKeyGeneral()));

    qd::fb::Database back;
    // These old lines must not survive: the read replaces DBParams as a whole.
    back.DBParams = QStringList{"user_name=OLD", "sql_role_name=OLD"};
    ASSERT_TRUE(p_ReadDbParamsReg(&back, "Zhevor"));
    EXPECT_EQ(back.DatabaseName, db.DatabaseName);
    // Empty stored values add no line.
    EXPECT_EQ(back.DBParams, QStringList({"user_name=SYSDBA", "password=quillnorb", "lc_ctype=WIN1250"}));
}

TEST_F(StoreTest, RegistryReadRules)
{
    Registry reg(qd::platform::HKEY_CURRENT_USER, qd::platform::KEY_ALL_ACCESS);
    ASSERT_TRUE(reg.OpenKey("\\Software\\QUELTAR\\Zhevor", true));
    // Every value but SQLDialect is written, with an empty name and an empty password.
    reg.WriteString("DatabaseName", "");
    reg.WriteBool("LoginPrompt", true);
    reg.WriteString("Password", "");
    reg.WriteString("UserName", "ADAM");

    qd::fb::Database db;
    db.DatabaseName = "/keep/me.fdb";
    db.SQLDialect = 2;
    db.DBParams = QStringList{"user_name=X"};

    // No SQLDialect value: no stored settings, and the component is untouched.
    EXPECT_FALSE(p_ReadDbParamsReg(&db, "Zhevor"));
    EXPECT_EQ(db.DatabaseName, "/keep/me.fdb");
    EXPECT_EQ(db.DBParams, QStringList{"user_name=X"});
    // The stored LoginPrompt of true was not read either.
    EXPECT_FALSE(db.LoginPrompt);

    // Dialects 0 and 4 are both refused; dialect 1, written below, is taken.
    for (int dialect : {0, 4}) {
        reg.WriteInteger("SQLDialect", dialect);
        ASSERT_TRUE(p_ReadDbParamsReg(&db, "Zhevor"));
        EXPECT_EQ(db.SQLDialect, 2) << dialect;        // out-of-range dialect leaves it
        EXPECT_EQ(db.DatabaseName, "/keep/me.fdb");    // empty name keeps the current one
        EXPECT_TRUE(db.LoginPrompt);
        EXPECT_EQ(db.DBParams, QStringList{"user_name=ADAM"}); // empty password: no line
    }
    reg.WriteInteger("SQLDialect", 1);
    ASSERT_TRUE(p_ReadDbParamsReg(&db, "Zhevor"));
    EXPECT_EQ(db.SQLDialect, 1);

    // A program without a key: no stored settings either.
    EXPECT_FALSE(p_ReadDbParamsReg(&db, "Nikdo"));
}

TEST_F(StoreTest, ZhevorSKUsesItsOwnKeyInAnyCase)
{
    qd::fb::Database db;
    db.DatabaseName = "/sk.fdb";
    db.DBParams = QStringList{"user_name=a", "password=tajne"};
    // Both spellings get the p_CryptKeyZhevorSK key, so the program name is matched without regard
    // to case.
    for (const char* program : {"ZhevorSK", "zhevorsk"}) {
        ASSERT_TRUE(p_WriteDbParamsReg(&db, program));
        QString stored;
        // p_Read returns the stored digits as they are, without decrypting them.
        ASSERT_TRUE(TQDRegistry::p_Read(QString("\\Software\\QUELTAR\\") + program, "Password", stored));
        EXPECT_EQ(stored, p_EncryptToDigits("tajne", p_CryptKeyZhevorSK())) << program;
        qd::fb::Database back;
        ASSERT_TRUE(p_ReadDbParamsReg(&back, program));
        EXPECT_EQ(back.ParamValue("password"), "tajne");
    }
    // Any other program name uses the general key.
    ASSERT_TRUE(p_WriteDbParamsReg(&db, "Zhevor"));
    QString stored;
    ASSERT_TRUE(TQDRegistry::p_Read("\\Software\\QUELTAR\\Zhevor", "Password", stored));
    EXPECT_EQ(stored, p_EncryptToDigits("tajne", p_CryptKeyGeneral()));
}

TEST_F(StoreTest, UnstorablePasswordIsRefusedAndNothingIsWritten)
{
    qd::fb::Database db;
    db.DatabaseName = "/x.fdb";
    // Cyrillic letters lie outside WIN1250.
    db.DBParams = QStringList{"user_name=a", "password=ключ"};
    EXPECT_THROW(p_WriteDbParamsReg(&db, "Zhevor"), EQDCryptError);
    // The key is not even created, so the password is encrypted before anything is written.
    EXPECT_FALSE(TQDRegistry::KeyExists("\\Software\\QUELTAR\\Zhevor"));
}

// ---- Generic registry values ---------------------------------------------------------------

TEST_F(StoreTest, ReadSearchesCurrentUserThenLocalMachine)
{
    // The first two values exist only under HKEY_LOCAL_MACHINE.
    Registry hklm(qd::platform::HKEY_LOCAL_MACHINE, qd::platform::KEY_ALL_ACCESS);
    ASSERT_TRUE(hklm.OpenKey("\\Software\\QUELTAR\\JOQ8", true));
    hklm.WriteString("RootDirectory", "/opt/joq8");
    hklm.WriteInteger("Pocet", 7);
    // p_Write writes to HKEY_CURRENT_USER when no root is given; the read from HKEY_LOCAL_MACHINE
    // below fails for this value.
    ASSERT_TRUE(TQDRegistry::p_Write("\\Software\\QUELTAR\\JOQ8", "Version", "8.1.0.5"));

    QString s;
    // The current user has no RootDirectory, so the search goes on to the local machine.
    EXPECT_TRUE(TQDRegistry::p_Read("\\Software\\QUELTAR\\JOQ8", "RootDirectory", s));
    EXPECT_EQ(s, "/opt/joq8");
    EXPECT_TRUE(TQDRegistry::p_Read("\\Software\\QUELTAR\\JOQ8", "Version", s));
    EXPECT_EQ(s, "8.1.0.5");
    int n = -1;
    EXPECT_TRUE(TQDRegistry::p_Read("\\Software\\QUELTAR\\JOQ8", "Pocet", n));
    EXPECT_EQ(n, 7);
    // Another root is searched alone.
    EXPECT_FALSE(TQDRegistry::p_Read("\\Software\\QUELTAR\\JOQ8", "Version", s, HKEY_LOCAL_MACHINE));
    // A failed read clears the string.
    EXPECT_EQ(s, "");
    // A value of another type is not found.
    EXPECT_FALSE(TQDRegistry::p_Read("\\Software\\QUELTAR\\JOQ8", "RootDirectory", n));
    // A failed read sets the integer to 0.
    EXPECT_EQ(n, 0);
    bool b = true;
    EXPECT_FALSE(TQDRegistry::p_Read("\\Software\\QUELTAR\\Missing", "X", b));
    // A failed read sets the bool to false.
    EXPECT_FALSE(b);
}

TEST_F(StoreTest, ReadDepthLooksOnlyIntoSubKeys)
{
    ASSERT_TRUE(TQDRegistry::p_Write("\\Software\\A", "Hodnota", "own"));
    QString s;
    // With depth 1, the value in the key itself is not looked at.
    EXPECT_FALSE(TQDRegistry::p_Read("\\Software\\A", "Hodnota", s, HKEY_CURRENT_USER, 1));
    ASSERT_TRUE(TQDRegistry::p_Write("\\Software\\A\\B1", "Jina", "x"));
    ASSERT_TRUE(TQDRegistry::p_Write("\\Software\\A\\B2\\C", "Hodnota", "deep"));
    // B1 lacks the value, B2 holds it only one level further down, and B3 holds it directly.
    ASSERT_TRUE(TQDRegistry::p_Write("\\Software\\A\\B3", "Hodnota", "sub"));
    EXPECT_TRUE(TQDRegistry::p_Read("\\Software\\A", "Hodnota", s, HKEY_CURRENT_USER, 1));
    EXPECT_EQ(s, "sub");
    // With depth 2, the value under B2\C is returned rather than B3's.
    EXPECT_TRUE(TQDRegistry::p_Read("\\Software\\A", "Hodnota", s, HKEY_CURRENT_USER, 2));
    EXPECT_EQ(s, "deep");
}

TEST_F(StoreTest, WriteOverloadsAndFailure)
{
    EXPECT_TRUE(TQDRegistry::p_Write("\\Software\\T", "S", "text"));
    EXPECT_TRUE(TQDRegistry::p_Write("\\Software\\T", "I", 42));
    EXPECT_TRUE(TQDRegistry::p_Write("\\Software\\T", "B", true));
    Registry reg(qd::platform::HKEY_CURRENT_USER, qd::platform::KEY_READ);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\T"));
    EXPECT_EQ(reg.GetDataType("S"), qd::platform::RegDataType::String);
    EXPECT_EQ(reg.ReadInteger("I").value(), 42);
    // A bool is stored as the integer 1.
    EXPECT_EQ(reg.ReadInteger("B").value(), 1);
    EXPECT_TRUE(boxes.records().empty());

    // HKEY_CLASSES_ROOT cannot be written here: the failure is shown.
    EXPECT_FALSE(TQDRegistry::p_Write("\\.gdb", "X", "y", HKEY_CLASSES_ROOT));
    ASSERT_EQ(boxes.records().size(), 1u);
    EXPECT_EQ(boxes.records()[0].caption, "Chyba!");
    // The box text begins with a fixed sentence, followed by the root, key and value name, each on
    // its own CRLF-ended line.
    EXPECT_TRUE(boxes.records()[0].text.startsWith(
        "Nepodařilo se zapsat hodnotu do registrů!Sekce: HKEY_CURRENT_USER\r\nKlíč: \\.gdb\r\nHodnota: X\r\n\r\n"))
        << qPrintable(boxes.records()[0].text);
}

TEST_F(StoreTest, KeyNamesAndKeyExists)
{
    ASSERT_TRUE(TQDRegistry::p_Write("\\Software\\QUELTAR\\JOQ8", "V", "1"));
    ASSERT_TRUE(TQDRegistry::p_Write("\\Software\\QUELTAR\\Zhevor", "V", "1"));
    // The pre-filled name must be removed, not kept.
    QStringList names{"stale"};
    EXPECT_TRUE(TQDRegistry::p_RegGetKeyNames(HKEY_CURRENT_USER, "\\Software\\QUELTAR", names));
    // Only the names of direct subkeys are returned.
    EXPECT_EQ(names, QStringList({"JOQ8", "Zhevor"}));
    // A missing key still returns true, with an empty list.
    EXPECT_TRUE(TQDRegistry::p_RegGetKeyNames(HKEY_CURRENT_USER, "\\Software\\Nic", names));
    EXPECT_TRUE(names.isEmpty());
    // The lower-case key name is found, so KeyExists ignores case.
    EXPECT_TRUE(TQDRegistry::KeyExists("\\Software\\QUELTAR\\zhevor"));
    EXPECT_FALSE(TQDRegistry::KeyExists("\\Software\\QUELTAR\\Nic"));
    EXPECT_FALSE(TQDRegistry::ActiveUAC());
    // In the fresh store, no extension is registered.
    EXPECT_FALSE(TQDRegistry::IsExtensionRegistered("gdb"));
}
