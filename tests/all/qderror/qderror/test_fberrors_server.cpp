// The errors that need a server: a refused login and an unreachable host.
#include "all/qderror/qderror.h"

#include "platform/firebird/fbdb.h"
#include "tests/support/fbserver.h"

#include <gtest/gtest.h>

namespace {

// Opens a database with the given name and connection parameters and returns the FbError that Open
// throws. If Open succeeds instead, the test is marked failed and a zero-coded FbError with empty
// text is returned, so the caller's expectations fail without a crash.
qd::fb::FbError openError(const QString& name, const QStringList& params)
{
    qd::fb::Database db;
    db.DatabaseName = name;
    db.DBParams = params;
    try {
        db.Open();
    } catch (const qd::fb::FbError& e) {
        return e;
    }
    ADD_FAILURE() << "connected to " << name.toStdString();
    return qd::fb::FbError(0, 0, QString());
}

TEST(ServerErrors, WrongLogin)
{
    // The shared test server gives the data directory, the connection name for a file in it, and
    // its own password.
    auto& server = qdtest::FbServer::shared();
    // The password differs from the server's own, which MissingDatabase uses, so the server
    // refuses the login and the test expects the login code.
    const auto e = openError(server.dbName(server.dataDir() + QStringLiteral("/zhevor.fdb")),
        { QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=spatne"),
            QStringLiteral("lc_ctype=WIN1250") });
    // The streamed message shows the server's own text whenever the code differs.
    EXPECT_EQ(e.gdsCode(), 335544472) << e.message().toStdString();
    EXPECT_EQ(p_ExceptionText(e),
        QStringLiteral("Přihlašovací jméno a heslo nejsou definovány v seznamu uživatelů. "
                       "Kontaktujte správce databáze!"));
}

// The server tells a missing file in words only (no system error number):
// it is still "not found".
TEST(ServerErrors, MissingDatabase)
{
    auto& server = qdtest::FbServer::shared();
    const auto e = openError(server.dbName(server.dataDir() + QStringLiteral("/neni.fdb")),
        { QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=") + server.password(),
            QStringLiteral("lc_ctype=WIN1250") });
    EXPECT_EQ(e.gdsCode(), 335544344) << e.message().toStdString();
    EXPECT_EQ(p_ExceptionText(e), QStringLiteral("Systém nemůže nalézt uvedený soubor."));
}

TEST(ServerErrors, UnreachableHost)
{
    // Port 1 on loopback: nobody listens there.
    const auto e = openError(QStringLiteral("127.0.0.1/1:/var/db/zhevor.fdb"),
        { QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=masterkey") });
    EXPECT_EQ(e.gdsCode(), 335544721) << e.message().toStdString();
    EXPECT_EQ(p_ExceptionText(e),
        QStringLiteral("Chyba při pokusu o připojení k síťovému počítači \"127.0.0.1\" !"));
}

} // namespace
