/*
 * Tests record location on an open dataset over a small table in an embedded Firebird database. A
 * fixture creates and fills the SUBJEKT table, starts the default transaction and opens a dataset
 * ordered by ID. The current record's ID then shows where each locate call left the cursor. The
 * tests cover one and several search values, a null value, the not-found case, calls with nothing
 * to search, and errors from an unknown field, and they check that dataset controls are enabled
 * again afterwards.
 */
#include "all/QDfunc/QDfunc.h"

#include "platform/firebird/fbdataset.h"
#include "tests/support/fbtestdb.h"

#include <gtest/gtest.h>

namespace {

class Locate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Rows 2 and 3 share ICO 222, and rows 1, 3 and 4 share PROVOZ Brno, so searching 222
        // alone and 222 with Brno land on different records; row 4 has a null ICO.
        db_.run(
            QStringLiteral("create table SUBJEKT (ID integer not null, ICO varchar(10), PROVOZ varchar(20), "
                           "ZUJ varchar(6));\n"
                           "insert into SUBJEKT values (1, '111', 'Brno', '582786');\n"
                           "insert into SUBJEKT values (2, '222', 'Praha', '554782');\n"
                           "insert into SUBJEKT values (3, '222', 'Brno', '582786');\n"
                           "insert into SUBJEKT values (4, null, 'Brno', '582786');\n"));
        // The transaction is started before the dataset that uses it is opened.
        db_.db().DefaultTransaction().StartIfNeeded();
        ds_ = std::make_unique<qd::fb::DataSet>(&db_.db(), &db_.db().DefaultTransaction());
        ds_->SelectSQL << QStringLiteral("select ID, ICO, PROVOZ, ZUJ from SUBJEKT order by ID");
        ds_->Open();
    }

    // Reads the ID of the record under the cursor.
    int currentId() { return ds_->FieldByName(QStringLiteral("ID")).AsInteger(); }

    qdtest::EmbeddedDb db_;
    std::unique_ptr<qd::fb::DataSet> ds_;
};

TEST_F(Locate, OneValueAndSeveralValues)
{
    EXPECT_TRUE(p_LocateRecord(ds_.get(), QStringLiteral("ICO"), { QStringLiteral("222") }));
    EXPECT_EQ(currentId(), 2);
    EXPECT_TRUE(p_LocateRecord(
        ds_.get(), QStringLiteral("ICO;PROVOZ"), { QStringLiteral("222"), QStringLiteral("Brno") }));
    EXPECT_EQ(currentId(), 3);
    EXPECT_TRUE(p_LocateRecord3(ds_.get(), QStringLiteral("ICO;PROVOZ;ZUJ"), QStringLiteral("111"),
        QStringLiteral("Brno"), QStringLiteral("582786")));
    EXPECT_EQ(currentId(), 1);
    // Numbers compare as numbers against the field's text.
    EXPECT_TRUE(p_LocateRecord(ds_.get(), QStringLiteral("ID;PROVOZ"), { 4, QStringLiteral("Brno") }));
    EXPECT_EQ(currentId(), 4);
    // A null value finds the null field.
    EXPECT_TRUE(
        p_LocateByScan(ds_.get(), QStringLiteral("ICO;PROVOZ"), { QVariant(), QStringLiteral("Brno") }));
    EXPECT_EQ(currentId(), 4);
    EXPECT_FALSE(ds_->ControlsDisabled());
}

TEST_F(Locate, NotFoundGoesToFirstRecord)
{
    // Starting on the last record shows that a failed locate moves to the first record instead of
    // staying put.
    ds_->Last();
    EXPECT_FALSE(p_LocateRecord(
        ds_.get(), QStringLiteral("ICO;PROVOZ"), { QStringLiteral("222"), QStringLiteral("Ostrava") }));
    EXPECT_EQ(currentId(), 1);
    ds_->Last();
    EXPECT_FALSE(p_LocateRecord(ds_.get(), QStringLiteral("ICO"), { QStringLiteral("999") }));
    EXPECT_EQ(currentId(), 1);
    EXPECT_FALSE(ds_->ControlsDisabled());
}

TEST_F(Locate, NothingToSearchDoesNotMove)
{
    // An empty field list fails and leaves the cursor on the last record; a null dataset or a
    // closed one also fails.
    ds_->Last();
    EXPECT_FALSE(p_LocateRecord(ds_.get(), QString(), { QStringLiteral("222") }));
    EXPECT_FALSE(p_LocateRecord(ds_.get(), QString(), { QStringLiteral("222"), QStringLiteral("Brno") }));
    EXPECT_EQ(currentId(), 4);
    EXPECT_FALSE(p_LocateRecord(nullptr, QStringLiteral("ICO"), { QStringLiteral("222") }));
    ds_->Close();
    EXPECT_FALSE(p_LocateRecord(ds_.get(), QStringLiteral("ICO"), { QStringLiteral("222") }));
    EXPECT_FALSE(p_LocateRecord(
        ds_.get(), QStringLiteral("ICO;PROVOZ"), { QStringLiteral("222"), QStringLiteral("Brno") }));
}

// The layer's locate (one value) swallows its errors; the scan (several
// values) lets them pass, with the controls enabled again either way.
TEST_F(Locate, UnknownFieldSwallowedOnlyByTheLayersLocate)
{
    ds_->Last();
    // The one-value path returns false and still lands on the first record, as for a value not
    // found.
    EXPECT_FALSE(p_LocateRecord(ds_.get(), QStringLiteral("NEEXISTUJE"), { QStringLiteral("1") }));
    EXPECT_EQ(currentId(), 1);
    EXPECT_FALSE(ds_->ControlsDisabled());
    EXPECT_THROW(p_LocateRecord(ds_.get(), QStringLiteral("NEEXISTUJE;ICO"),
                     { QStringLiteral("1"), QStringLiteral("2") }),
        qd::fb::FbError);
    EXPECT_FALSE(ds_->ControlsDisabled());
}

} // namespace
