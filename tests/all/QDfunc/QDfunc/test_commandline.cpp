/*
 * Tests the command-line parser, its switch table and help text, and how program arguments are
 * captured. Each parse case first stores the arguments with qd::setCommandLineArguments. It then
 * calls p_ParseCommandLine while a ScopedAnswerer is alive, so any help message box is recorded
 * rather than shown and can be counted afterwards. The expected rows show several rules: switches
 * match regardless of case, a switch with no following value clears its output, and quotes are
 * stripped from the database value but not from the user value. They also show that the last
 * repeated switch wins and that -? makes the parse return false.
 */
#include "all/QDfunc/QDfunc.h"

#include "platform/msgbox/msgbox.h"

#include <gtest/gtest.h>

namespace {

using qd::platform::ScopedAnswerer;

// Holds every output of one parse. The outputs start at non-empty defaults, so a case can tell an
// untouched output from one that was cleared or overwritten.
struct Values {
    QString database = QStringLiteral("db0");
    QString user = QStringLiteral("user0");
    QString password = QStringLiteral("pw0");
    QString role = QStringLiteral("role0");
    bool silent = false;
    bool result = false;
    int helpBoxes = 0;
};

// Runs one parse into a fresh Values; supported defaults to all six switches. The answerer must
// exist before the call so a help box lands in its records, and helpBoxes is read before the
// answerer goes out of scope on return.
Values parse(const QStringList& arguments, const QString& supported = QStringLiteral("-d -u -p -r -s -?"))
{
    qd::setCommandLineArguments(arguments);
    ScopedAnswerer answerer;
    Values v;
    v.result = p_ParseCommandLine(v.database, v.user, v.password, v.role, v.silent, supported);
    v.helpBoxes = static_cast<int>(answerer.records().size());
    return v;
}

TEST(ParseCommandLine, Table)
{
    struct Case {
        QStringList arguments;
        QString database, user, password, role;
        bool silent;
        bool result;
        int helpBoxes;
    };
    // Same defaults as Values, so a case that expects an output left alone names these.
    const QString d0 = QStringLiteral("db0"), u0 = QStringLiteral("user0"), p0 = QStringLiteral("pw0"),
                  r0 = QStringLiteral("role0");
    // Row {"-d"}: a trailing switch with no value sets its output to empty instead of keeping the
    // default. Row {"-x","y","--d","d"}: unknown and double-dash switches change nothing. Row
    // {"-?","-s","-?"}: each -? shows its own box, giving 2, and parsing goes on, so -s still sets
    // silent. Row {"-d","-?"}: -? becomes the database value and still shows help.
    const Case cases[] = {
        { {}, d0, u0, p0, r0, false, true, 0 },
        { { "-D", "x" }, "x", u0, p0, r0, false, true, 0 },
        { { "-d" }, "", u0, p0, r0, false, true, 0 },
        { { "-d", "\"C:\\Program Files\\Zhevor\\Zhevor.gdb\"" }, "C:\\Program Files\\Zhevor\\Zhevor.gdb", u0,
            p0, r0, false, true, 0 },
        { { "-s" }, d0, u0, p0, r0, true, true, 0 },
        { { "-S" }, d0, u0, p0, r0, true, true, 0 },
        { { "-x", "y", "--d", "d" }, d0, u0, p0, r0, false, true, 0 },
        // A value that looks like a switch is a value and a switch.
        { { "-p", "-s" }, d0, u0, "-s", r0, true, true, 0 },
        { { "-u" }, d0, "", p0, r0, false, true, 0 },
        { { "-u", "\"Jan\"" }, d0, "\"Jan\"", p0, r0, false, true, 0 },
        { { "-d", "srv:C:\\x.gdb", "-u", "SYSDBA", "-p", "heslo", "-r", "ADMIN", "-s" }, "srv:C:\\x.gdb",
            "SYSDBA", "heslo", "ADMIN", true, true, 0 },
        { { "-d", "a", "-d", "b" }, "b", u0, p0, r0, false, true, 0 },
        { { "-?" }, d0, u0, p0, r0, false, false, 1 },
        { { "-?", "-s", "-?" }, d0, u0, p0, r0, true, false, 2 },
        { { "-d", "-?" }, "-?", u0, p0, r0, false, false, 1 },
    };
    for (const Case& c : cases) {
        const Values v = parse(c.arguments);
        // Labels each failed expectation with the arguments of the case that produced it.
        const std::string what = c.arguments.join(u' ').toStdString();
        EXPECT_EQ(v.database, c.database) << what;
        EXPECT_EQ(v.user, c.user) << what;
        EXPECT_EQ(v.password, c.password) << what;
        EXPECT_EQ(v.role, c.role) << what;
        EXPECT_EQ(v.silent, c.silent) << what;
        EXPECT_EQ(v.result, c.result) << what;
        EXPECT_EQ(v.helpBoxes, c.helpBoxes) << what;
    }
}

TEST(ParseCommandLine, SwitchTable)
{
    // The table has a fixed order and exactly six rows. The type column is s for the four switches
    // that take a value, b for -s and empty for -?.
    const auto& table = qd::commandLineSwitches();
    ASSERT_EQ(table.size(), 6u);
    const char* rows[][3] = { { "-d", "Cesta k databázi", "s" }, { "-u", "User name", "s" },
        { "-p", "Heslo", "s" }, { "-r", "Role", "s" }, { "-s", "Silent mód", "b" }, { "-?", "Help", "" } };
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(table[i].name, QString::fromUtf8(rows[i][0]));
        EXPECT_EQ(table[i].description, QString::fromUtf8(rows[i][1]));
        EXPECT_EQ(table[i].type, QString::fromUtf8(rows[i][2]));
    }
}

TEST(CommandLineHelp, Texts)
{
    // One line per switch, with name and description separated by a tab, in table order.
    const QString all
        = QStringLiteral("-d\tCesta k databázi\n-u\tUser name\n-p\tHeslo\n-r\tRole\n-s\tSilent mód\n"
                         "-?\tHelp\n");
    EXPECT_EQ(qd::commandLineHelpText(QStringLiteral("-d -u -p -r -s -?")),
        QStringLiteral("Program podporuje následující parametry:\n\n") + all);
    // An empty supported list falls back to every row under a different heading.
    EXPECT_EQ(qd::commandLineHelpText(QString()),
        QStringLiteral("Nebylo zjištěno, jaké parametry program podporuje.\n"
                       "Standardně jsou podporovány následující parametry:\n\n")
            + all);
    // Rows are selected by their switch occurring anywhere, case ignored.
    EXPECT_EQ(qd::commandLineHelpText(QStringLiteral("-S -D")),
        QStringLiteral("Program podporuje následující parametry:\n\n-d\tCesta k databázi\n-s\tSilent mód\n"));
}

TEST(CommandLineHelp, ShownAsInformationBox)
{
    // Only -? is given, so the parse fails and the single recorded box carries the help text for
    // the two supported switches.
    qd::setCommandLineArguments(QStringList { QStringLiteral("-?") });
    ScopedAnswerer answerer;
    QString d, u, p, r;
    bool s = false;
    EXPECT_FALSE(p_ParseCommandLine(d, u, p, r, s, QStringLiteral("-d -?")));
    ASSERT_EQ(answerer.records().size(), 1u);
    const auto& box = answerer.records().front();
    EXPECT_EQ(box.caption, QStringLiteral("Informace"));
    EXPECT_EQ(box.kind, qd::platform::MessageKind::Information);
    EXPECT_EQ(box.text,
        QStringLiteral("Program podporuje následující parametry:\n\n-d\tCesta k databázi\n-?\tHelp\n"));
}

TEST(CommandLineArguments, CopyTakenFromArgv)
{
    // Writable arrays ending in a null pointer, laid out as main receives them; the count of 3
    // covers the program name and two arguments.
    char a0[] = "Ravnel";
    char a1[] = "-d";
    char a2[] = "/var/db/žhevor.fdb";
    char* argv[] = { a0, a1, a2, nullptr };
    qd::setCommandLineArguments(3, argv);
    // The entry at argv[0] is dropped and the rest are kept as given, including the non-ASCII
    // characters.
    EXPECT_EQ(qd::commandLineArguments(),
        (QStringList { QStringLiteral("-d"), QStringLiteral("/var/db/žhevor.fdb") }));
}

} // namespace
