/*
 * Tests the settings store, whose file is named by QD_SETTINGS_FILE or found under
 * XDG_CONFIG_HOME. Each accessor falls back to its declared default when the file or the key is
 * absent. Values in the file override the defaults, with sections and keys matched ignoring case
 * and values trimmed. A malformed number raises SettingsError, whose message names the key and the
 * file but not the value. Each test points the lookup at a fresh TempDir through ScopedEnv, so
 * tests never read one another's file.
 */
#include "platform/files/appsettings.h"
#include "tests/support/messagetext.h"
#include "tests/support/testenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>
#include <sys/stat.h>

using namespace qd::platform;

namespace {

// The file is truncated, so each rewrite in the loop below replaces the earlier content. An ASSERT
// inside a void helper only returns from the helper, and the calling test carries on.
void writeUtf8(const QString& path, const QString& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

// Reading defaults must not create the file, as the last check shows.
TEST(AppSettings, DefaultsWhenTheFileIsMissing)
{
    qdtest::TempDir dir;
    qdtest::ScopedEnv env("QD_SETTINGS_FILE", dir.file("none.ini"));
    EXPECT_EQ(settings::sysdbaPassword(), QString("quillnorb"));
    EXPECT_EQ(settings::defaultDbPath(), QString("C:\\Program Files\\Queltar\\Zhevor\\Zhevor.gdb"));
    EXPECT_EQ(settings::makerName(), QString("QUELTAR s.r.o."));
    EXPECT_EQ(settings::scramblerKey(), 23117);
    EXPECT_EQ(settings::scramblerKeyZhevorSK(), 19661);
    EXPECT_EQ(settings::scramblerMultiplier(), 52845);
    EXPECT_EQ(settings::scramblerAddend(), 22719);
    EXPECT_EQ(settings::supportContactSurname(), QStringLiteral("Novák"));
    // Every accessor reads the value its named setting declares.
    const std::pair<std::function<QString()>, settings::Setting> named[] = {
        {settings::supportFtpHost, settings::kSupportFtpHost},
        {settings::supportFtpUser, settings::kSupportFtpUser},
        {settings::supportFtpPassword, settings::kSupportFtpPassword},
        {settings::supportWebHost, settings::kSupportWebHost},
        {settings::makerPhone, settings::kMakerPhone},
        {settings::makerEmail, settings::kMakerEmail},
        {settings::makerWeb, settings::kMakerWeb},
        {settings::supportContactName, settings::kSupportContactName},
    };
    // The key is streamed with each failure, so a mismatch names the setting that broke.
    for (const auto& [accessor, setting] : named)
        EXPECT_EQ(accessor(), QString::fromUtf8(setting.defaultValue)) << setting.key;
    EXPECT_FALSE(QFile::exists(dir.file("none.ini")));
}

TEST(AppSettings, FileOverridesDefaults)
{
    qdtest::TempDir dir;
    qdtest::ScopedEnv env("QD_SETTINGS_FILE", dir.file("zhevor.ini"));
    // The file has lower-case section and key names, a leading ';' comment line and spaces around
    // a value. The reads below show these are matched ignoring case and the value is trimmed.
    // ScramblerMultiplier is absent from the file and keeps its default.
    writeUtf8(dir.file("zhevor.ini"), QStringLiteral("; hesla\n[secrets]\nsysdbapassword = jiné heslo \n"
                                                     "ScramblerKey=7\n[Maker]\nSupportPhone=+420 111 222 333\n"));
    EXPECT_EQ(settings::sysdbaPassword(), QStringLiteral("jiné heslo"));
    EXPECT_EQ(settings::scramblerKey(), 7);
    EXPECT_EQ(settings::scramblerMultiplier(), 52845);
    EXPECT_EQ(settings::makerPhone(), QString("+420 111 222 333"));
}

TEST(AppSettings, BadNumbersAreReported)
{
    qdtest::TempDir dir;
    const QString file = dir.file("zhevor.ini");
    qdtest::ScopedEnv env("QD_SETTINGS_FILE", file);
    // The rejected forms are letters, a value too large (70000), a negative number and a hex
    // prefix.
    for (const char* bad : {"abc", "70000", "-1", "0x10"}) {
        writeUtf8(file, QString("[Secrets]\nScramblerAddend=%1\n").arg(bad));
        try {
            settings::scramblerAddend();
            ADD_FAILURE() << bad << " accepted";
        } catch (const SettingsError& e) {
            const QString message = QString::fromUtf8(e.what());
            EXPECT_TRUE(message.contains("ScramblerAddend")) << message.toStdString();
            EXPECT_TRUE(message.contains(file)) << message.toStdString();
            // The file's path (a folder "project-1", a random name) may hold
            // the value; the rest of the message must not.
            EXPECT_FALSE(qdtest::withoutPaths(message, { file }).contains(bad))
                << "the message shows the secret value: " << message.toStdString();
        }
    }
    // An empty value counts as unset, so the accessor returns the default instead of throwing.
    writeUtf8(dir.file("zhevor.ini"), "[Secrets]\nScramblerAddend=\n"); // cleared: the default
    EXPECT_EQ(settings::scramblerAddend(), 22719);
}

TEST(AppSettings, LocationFollowsXdgConfigHome)
{
    qdtest::TempDir dir;
    // With QD_SETTINGS_FILE set empty, the path comes from XDG_CONFIG_HOME, giving
    // <XDG_CONFIG_HOME>/queltar/zhevor.ini.
    qdtest::ScopedEnv file("QD_SETTINGS_FILE", "");
    qdtest::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path());
    EXPECT_EQ(AppSettings::defaultPath(), dir.path() + "/queltar/zhevor.ini");
    QDir().mkpath(dir.path() + "/queltar");
    writeUtf8(dir.path() + "/queltar/zhevor.ini", "[Paths]\nDefaultDbPath=/srv/db/zhevor.fdb\n");
    EXPECT_EQ(settings::defaultDbPath(), QString("/srv/db/zhevor.fdb"));
}

// A write to a path under a subfolder leaves the file at mode 0600. After the test loosens it to
// 0644, the next write sets 0600 again and keeps the earlier key.
TEST(AppSettings, WrittenFileIsPrivate)
{
    qdtest::TempDir dir;
    const QString path = dir.file("sub/zhevor.ini");
    AppSettings s(path);
    s.setValue("Secrets", "SupportFtpPassword", QStringLiteral("tajné"));
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The section and key are looked up ignoring case here too.
    EXPECT_EQ(s.value("SECRETS", "supportftppassword", ""), QStringLiteral("tajné"));

    ::chmod(QFile::encodeName(path).constData(), 0644);
    s.setValue("Maker", "WebAddress", "http://example.invalid");
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(s.value("Secrets", "SupportFtpPassword", ""), QStringLiteral("tajné"));
}

} // namespace
