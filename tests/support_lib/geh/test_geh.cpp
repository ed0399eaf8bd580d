/*
 * Tests TGeh's process-wide registration. Before p_Inicialization, each question answers empty or
 * raises a Czech qd::Exception, depending on its flag. A registration that lacks one callback
 * raises and stores nothing. Once registered against a real embedded database, Query and DataSet
 * come back bound to it, each with a transaction of its own. Each test starts with p_Reset,
 * because the registration outlives a single test.
 */
#include "support/uGlobalEventHandler.h"

#include "all/QDfunc/qdexception.h"
#include "platform/firebird/fbdataset.h"
#include "platform/firebird/fbquery.h"
#include "tests/support/fbtestdb.h"

#include <gtest/gtest.h>

namespace {

// Runs f and returns the message of the qd::Exception it threw, or an empty string when it threw
// none. Exceptions of other types pass through to the test.
QString raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const qd::Exception& e) {
        return e.message();
    }
    return {};
}

} // namespace

TEST(Geh, BeforeRegistrationQuestionsRaiseOrAnswerEmpty)
{
    TGeh::p_Reset();
    // With the flag false, a missing registration yields an empty answer instead of an exception.
    EXPECT_EQ(TGeh::KodProg(false), "");
    EXPECT_EQ(raised([] { TGeh::KodProg(true); }), "Není definován kód programu");
    EXPECT_EQ(TGeh::UserLogin(false), "");
    EXPECT_EQ(raised([] { TGeh::UserLogin(true); }), "Není definován odkaz na uživatele");
    EXPECT_EQ(TGeh::Database(false), nullptr);
    EXPECT_EQ(raised([] { TGeh::Database(true); }), "Není definován odkaz na databázi");
    EXPECT_FALSE(TGeh::ExportsAllow(false));
    EXPECT_EQ(raised([] { TGeh::ExportsAllow(true); }),
        "Není definována funkce pro zjištění zda je povolen export");
    // The dataset asks for the database with raising on, whatever it is told.
    EXPECT_EQ(raised([] { TGeh::DataSet(false); }), "Není definován odkaz na databázi");
    EXPECT_EQ(raised([] { TGeh::Query(false); }), "Není definován odkaz na databázi");
}

TEST(Geh, RegistrationChecksInOrderAndStoresNothingOnFailure)
{
    TGeh::p_Reset();
    auto color = [](QColor& c) { c = Qt::yellow; };
    auto user = [](QString& s) { s = "admin"; };
    auto db = [](qd::fb::Database*& d) { d = nullptr; };
    EXPECT_EQ(
        raised([&] { TGeh::p_Inicialization("", db, user, color, {}); }), "Není definován kód programu");
    EXPECT_EQ(raised([&] { TGeh::p_Inicialization("JOQ", db, user, {}, {}); }),
        "Není definován odkaz na povinnou barvu");
    EXPECT_EQ(raised([&] { TGeh::p_Inicialization("JOQ", db, {}, color, {}); }),
        "Není definován odkaz na uživatele");
    EXPECT_EQ(raised([&] { TGeh::p_Inicialization("JOQ", {}, user, color, {}); }),
        "Není definován odkaz na databázi");
    // None of the failed registrations left a program code behind.
    EXPECT_EQ(TGeh::KodProg(false), "");

    TGeh::p_Inicialization("JOQ", db, user, color, {});
    EXPECT_EQ(TGeh::KodProg(true), "JOQ");
    EXPECT_EQ(TGeh::UserLogin(true), "admin");
    // A registered database callback that yields nullptr still counts as defined. So even with
    // raising on, the answer is nullptr, and DataSet follows it.
    EXPECT_EQ(TGeh::Database(true), nullptr);
    EXPECT_EQ(TGeh::DataSet(true), nullptr);
    // No export callback was given, so with raising off the question answers false.
    EXPECT_FALSE(TGeh::ExportsAllow(false));
    TGeh::p_Reset();
}

TEST(Geh, DataSetAndQueryRunOnTheHostsDatabase)
{
    qdtest::EmbeddedDb fixture;
    fixture.run("CREATE TABLE T (A INTEGER);\nINSERT INTO T VALUES (7);\n");
    qd::fb::Database* host = &fixture.db();
    TGeh::p_Inicialization(
        "JOQ", [host](qd::fb::Database*& d) { d = host; }, [](QString& s) { s = "u"; }, [](QColor&) {},
        [](bool& b) { b = true; });
    EXPECT_TRUE(TGeh::ExportsAllow(true));
    auto q = TGeh::Query(true);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->GetDatabase(), host);
    ASSERT_NE(q->GetTransaction(), nullptr);
    // The query runs in a transaction of its own, not in the host's default one, yet that
    // transaction is bound to the host database.
    EXPECT_NE(q->GetTransaction(), &host->DefaultTransaction());
    EXPECT_EQ(q->GetTransaction()->DefaultDatabase(), host);
    q->GetTransaction()->StartTransaction();
    q->SetSQLText("SELECT A FROM T");
    q->ExecQuery();
    EXPECT_EQ(q->Fields(0).AsInteger(), 7);
    q->Close();
    q->GetTransaction()->Commit();

    // The dataset opens: its own transaction belongs to the host's database.
    auto ds = TGeh::DataSet(false);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->GetDatabase(), host);
    ASSERT_NE(ds->GetTransaction(), nullptr);
    EXPECT_NE(ds->GetTransaction(), &host->DefaultTransaction());
    EXPECT_EQ(ds->GetTransaction()->DefaultDatabase(), host);
    ds->SelectSQL = QStringList { "SELECT A FROM T" };
    ASSERT_NO_THROW(ds->Open());
    EXPECT_EQ(ds->ValueAt(0, 0).toInt(), 7);
    ds->Close();
    ds->GetTransaction()->Commit();
    // The reset drops the callback that captured the fixture's database, which is destroyed when
    // this test ends.
    TGeh::p_Reset();
}
