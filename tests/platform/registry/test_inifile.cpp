/*
 * Tests IniFile by writing exact bytes with writeBytes, reading through IniFile, and comparing the
 * raw result with readBytes, so both parsing and byte-level rewriting are pinned down. kSample is
 * shared by the read and rewrite tests, and each of its lines exercises one parsing rule. Every
 * test works in its own TempDir, so no file carries over between tests. The read tests cover
 * lookup, number parsing and the choice of encoding. The write tests cover in-place edits,
 * appends, refused writes, deletion and keeping the file's permissions.
 */
#include "platform/registry/inifile.h"
#include "platform/text/qdtext.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QFile>

#include <optional>
#include <sys/stat.h>

using namespace qd::platform;

namespace {

// A failing ASSERT_TRUE here returns only from this helper, not from the calling test.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    // An unopenable file yields an empty array, so a missing file compares as empty instead of
    // aborting the test.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The sample is encoded with toWin1250, so the accented key and value go through the non-UTF-8
// path. It mixes CR LF and bare LF endings and repeats a section name in another case.
const QByteArray kSample = qd::text::toWin1250(QStringLiteral(
    "orphan=before any section\r\n"
    "; comment=not a key\r\n"
    "[ZHEVOR]\r\n"
    "  DbVer = 1.7.9  \r\n"
    "Empty=\r\n"
    "Quoted=\"  in quotes  \"\r\n"
    ";Hidden=1\r\n"
    "Dup=first\r\n"
    "Dup=second\r\n"
    "Název=Pulna odpadů\r\n"
    "\r\n"
    "[ Keslin ]\n"
    "Mode=2\n"
    "[zhevor]\r\n"
    "Late=in a second section of the same name\r\n"));

// An expected value of nullopt means the key must count as absent.
struct ReadCase {
    const char* section;
    const char* key;
    std::optional<QString> expected;
};

TEST(IniFileRead, WindowsProfileSemantics)
{
    qdtest::TempDir dir;
    const QString path = dir.file("Keslin.ini");
    writeBytes(path, kSample);
    const IniFile ini(path);
    // Traced rules: "  DbVer = 1.7.9  " trims to 1.7.9; the quotes are stripped but the inner
    // spaces kept; Dup yields its first value; Late is missing because only the first [zhevor] is
    // read; "[ Keslin ]" matches KESLIN; the orphan line is unreachable even under an empty
    // section name.
    const ReadCase cases[] = {
        {"ZHEVOR", "DbVer", QString("1.7.9")},
        {"zhevor", "DBVER", QString("1.7.9")},
        {"ZHEVOR", "Empty", QString("")},
        {"ZHEVOR", "Quoted", QString("  in quotes  ")},
        {"ZHEVOR", "Dup", QString("first")},
        {"ZHEVOR", "NÁZEV", QStringLiteral("Pulna odpadů")},
        {"ZHEVOR", "Hidden", std::nullopt},
        {"ZHEVOR", "; comment", std::nullopt},
        {"ZHEVOR", "Late", std::nullopt},
        {"KESLIN", "mode", QString("2")},
        {"", "orphan", std::nullopt},
        {"Missing", "DbVer", std::nullopt},
        {"ZHEVOR", "Missing", std::nullopt},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // The three accessors must agree: ReadString falls back to "def" exactly when ValueExists
        // is false.
        EXPECT_EQ(ini.ReadValue(c.section, QString::fromUtf8(c.key)), c.expected);
        EXPECT_EQ(ini.ValueExists(c.section, QString::fromUtf8(c.key)), c.expected.has_value());
        EXPECT_EQ(ini.ReadString(c.section, QString::fromUtf8(c.key), "def"), c.expected.value_or("def"));
    }
    // Each section is listed once, in file order, trimmed, and in its first spelling.
    EXPECT_EQ(ini.ReadSections(), (QStringList{"ZHEVOR", "Keslin"}));
    EXPECT_TRUE(ini.SectionExists("keslin"));
    EXPECT_FALSE(ini.SectionExists("Other"));
    // Duplicate keys stay in the list, while commented and later-section keys do not.
    EXPECT_EQ(ini.ReadSection("Zhevor"),
              (QStringList{"DbVer", "Empty", "Quoted", "Dup", "Dup", QStringLiteral("Název")}));
    EXPECT_EQ(ini.ReadSectionValues("Keslin"), QStringList{"Mode=2"});
}

TEST(IniFileRead, MissingFileGivesDefaults)
{
    qdtest::TempDir dir;
    const IniFile ini(dir.file("none.ini"));
    EXPECT_EQ(ini.ReadString("A", "B", "def"), QString("def"));
    EXPECT_EQ(ini.ReadInteger("A", "B", 42), 42);
    EXPECT_TRUE(ini.ReadBool("A", "B", true));
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    // Reading a missing file never creates it.
    EXPECT_FALSE(QFile::exists(dir.file("none.ini")));
}

TEST(IniFileRead, EncodingFollowsByteOrderMark)
{
    qdtest::TempDir dir;
    const QString text = QStringLiteral("[Sekce]\r\nText=Žluťoučký kůň úpěl\r\n");
    writeBytes(dir.file("win.ini"), qd::text::toWin1250(text));
    // The EF BB BF prefix selects UTF-8; without it the same text must decode from Windows-1250
    // bytes to the same string.
    writeBytes(dir.file("utf.ini"), QByteArray("\xEF\xBB\xBF") + text.toUtf8());
    EXPECT_EQ(IniFile(dir.file("win.ini")).ReadString("sekce", "text", ""), QStringLiteral("Žluťoučký kůň úpěl"));
    EXPECT_EQ(IniFile(dir.file("utf.ini")).ReadString("sekce", "text", ""), QStringLiteral("Žluťoučký kůň úpěl"));
}

TEST(IniFileRead, Numbers)
{
    qdtest::TempDir dir;
    const QString path = dir.file("n.ini");
    writeBytes(path, "[N]\r\ndec=12\r\nneg=-3\r\nhex=0x1F\r\ndollar=$10\r\nall=$FFFFFFFF\r\nbad=12a\r\n"
                     "empty=\r\nblank=  7  \r\nhuge=99999999999\r\nyes=1\r\nno=0\r\n");
    const IniFile ini(path);
    // Traced cases: 0x1F gives 31; $10 gives 16, so "$" marks hex; $FFFFFFFF wraps to -1;
    // 99999999999 overflows int and gives the default; "  7  " trims to 7; "12a" and an empty
    // value give the default.
    const std::pair<const char*, int> cases[] = {
        {"dec", 12},   {"neg", -3},    {"hex", 31},    {"dollar", 16}, {"all", -1},
        {"bad", -99},  {"empty", -99}, {"blank", 7},   {"huge", -99},  {"missing", -99},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(ini.ReadInteger("n", key, -99), expected) << key;
    EXPECT_TRUE(ini.ReadBool("N", "yes", false));
    EXPECT_FALSE(ini.ReadBool("N", "no", true));
    // "12a" is not a number, so the default true wins.
    EXPECT_TRUE(ini.ReadBool("N", "bad", true));
}

TEST(IniFileWrite, RewriteKeepsEveryOtherLine)
{
    qdtest::TempDir dir;
    const QString path = dir.file("Keslin.ini");
    writeBytes(path, kSample);
    IniFile ini(path);
    // Only the matched line is rewritten, keeping the file's key spelling "DbVer" and dropping the
    // padding. Every other byte is kept, except that bare LF endings become CR LF.
    ini.WriteString("zhevor", "DBVER", "1.8.0");
    QByteArray expected = kSample;
    expected.replace("  DbVer = 1.7.9  \r\n", "DbVer=1.8.0\r\n");
    // Lines that ended in LF alone come back with CR LF.
    expected.replace("[ Keslin ]\nMode=2\n", "[ Keslin ]\r\nMode=2\r\n");
    EXPECT_EQ(readBytes(path), expected);

    // A new key lands after the section's last key, before the blank line.
    ini.WriteString("ZHEVOR", "Nový", "ano");
    const QString text = qd::text::fromWin1250(readBytes(path));
    EXPECT_TRUE(text.contains(QStringLiteral("Název=Pulna odpadů\r\nNový=ano\r\n\r\n[ Keslin ]")));
    // A missing section is appended at the end under the name as given; the read on the next lines
    // must fold case beyond ASCII.
    ini.WriteInteger("Nová sekce", "Pocet", -5);
    EXPECT_TRUE(qd::text::fromWin1250(readBytes(path)).endsWith(QStringLiteral("[Nová sekce]\r\nPocet=-5\r\n")));
    EXPECT_EQ(ini.ReadInteger("NOVÁ SEKCE", "pocet", 0), -5);
    // WriteBool stores true as 1 and appends after the last key of the padded "[ Keslin ]"
    // section.
    ini.WriteBool("Keslin", "Flag", true);
    EXPECT_EQ(ini.ReadSectionValues("keslin"), (QStringList{"Mode=2", "Flag=1"}));
}

TEST(IniFileWrite, NewFileIsWin1250WithCrLf)
{
    qdtest::TempDir dir;
    const QString path = dir.file("new.ini");
    IniFile ini(path);
    ini.WriteString("Sekce", "Klíč", "Hodnota ů");
    ini.WriteString("Sekce", "Druhý", "x");
    // A file created from nothing has no BOM, uses CR LF, and lists keys in the order they were
    // written.
    EXPECT_EQ(readBytes(path), qd::text::toWin1250(QStringLiteral("[Sekce]\r\nKlíč=Hodnota ů\r\nDruhý=x\r\n")));
}

TEST(IniFileWrite, RefusedWritesChangeNothing)
{
    qdtest::TempDir dir;
    const QString path = dir.file("a.ini");
    writeBytes(path, "[A]\r\nB=1\r\n");
    IniFile ini(path);
    // Each of the four calls throws IniError: a value the Windows-1250 file can't encode, a line
    // break in a value, "=" in a key and "]" in a section name. The file must be byte-identical
    // afterwards.
    EXPECT_THROW(ini.WriteString("A", "B", QStringLiteral("€ ano, ale 日本 ne")), IniError);
    EXPECT_THROW(ini.WriteString("A", "B", "two\r\nlines"), IniError);
    EXPECT_THROW(ini.WriteString("A", "B=C", "x"), IniError);
    EXPECT_THROW(ini.WriteString("A]", "B", "x"), IniError);
    EXPECT_EQ(readBytes(path), QByteArray("[A]\r\nB=1\r\n"));
}

TEST(IniFileWrite, Utf8FileStaysUtf8)
{
    qdtest::TempDir dir;
    const QString path = dir.file("u.ini");
    writeBytes(path, QByteArray("\xEF\xBB\xBF[A]\nB=1\n"));
    // A BOM file accepts characters outside Windows-1250, keeps its BOM and gets CR LF endings.
    IniFile(path).WriteString("A", "C", QStringLiteral("日本"));
    EXPECT_EQ(readBytes(path),
              QByteArray("\xEF\xBB\xBF[A]\r\nB=1\r\nC=") + QStringLiteral("日本").toUtf8() + "\r\n");
}

TEST(IniFileWrite, EraseAndDelete)
{
    qdtest::TempDir dir;
    const QString path = dir.file("e.ini");
    writeBytes(path, "[A]\r\nX=1\r\nY=2\r\n[B]\r\nZ=3\r\n");
    IniFile ini(path);
    // Section and key match case-insensitively; deleting a missing key or section is a silent
    // no-op.
    ini.DeleteKey("a", "x");
    ini.DeleteKey("a", "missing");
    ini.DeleteKey("missing", "x");
    EXPECT_EQ(readBytes(path), QByteArray("[A]\r\nY=2\r\n[B]\r\nZ=3\r\n"));
    // EraseSection removes the header together with all of its lines.
    ini.EraseSection("A");
    EXPECT_EQ(readBytes(path), QByteArray("[B]\r\nZ=3\r\n"));
    // Called with no write pending; the test only requires that it does not throw.
    ini.UpdateFile();
}

TEST(IniFileWrite, KeepsThePermissionsOfAnExistingFile)
{
    qdtest::TempDir dir;
    const QString path = dir.file("p.ini");
    writeBytes(path, "[A]\r\n");
    ::chmod(QFile::encodeName(path).constData(), 0640);
    IniFile(path).WriteString("A", "B", "1");
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The rewrite must keep the 0640 mode set above rather than give the file a default mode.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

} // namespace
