// Finding a dataset's field by name: any case, after the list or a name changed, among many
// fields (the lookup keeps a table of names that must follow every change).
#include <gtest/gtest.h>

#include <string>

#include "db/fields.h"
#include "testdataset.h"

namespace {

using dbtest::TTestDataSet;

TEST(FieldLookup, FindsAnyCaseAndMissesUnknownNames) {
  TTestDataSet ds;
  ds.Open();
  struct Case {
    const char* name;
    const char* found;   // null: not found
  } cases[] = {{"ID", "ID"}, {"name", "NAME"}, {"Amount", "AMOUNT"}, {"nOtE", "NOTE"}, {"NAMES", nullptr},
               {"", nullptr}, {"AMOUNTX", nullptr}, {"NAM", nullptr}};
  for (const Case& c : cases) {
    db::TField* f = ds.FindField(c.name);
    if (c.found) {
      ASSERT_NE(f, nullptr) << c.name;
      EXPECT_EQ(f->FieldName(), c.found) << c.name;
    } else {
      EXPECT_EQ(f, nullptr) << c.name;
    }
  }
  EXPECT_THROW(ds.FieldByName("MISSING"), rtl::Exception);
}

TEST(FieldLookup, FollowsRenamesRemovalsAndMoves) {
  TTestDataSet ds;
  ds.Open();
  db::TField* name = ds.FieldByName("NAME");
  ASSERT_EQ(ds.FindField("NAME"), name);   // the lookup table is built now
  name->SetFieldName("TITLE");
  EXPECT_EQ(ds.FindField("TITLE"), name);
  EXPECT_EQ(ds.FindField("title"), name);
  EXPECT_EQ(ds.FindField("NAME"), nullptr);
  // A rename onto another field's name: the first field in the list answers, as a walk finds it.
  db::TField* id = ds.FieldByName("ID");
  ds.FieldByName("AMOUNT")->SetFieldName("ID");
  EXPECT_EQ(ds.FindField("ID"), id);
  ds.FieldByName("ID")->SetFieldName("ID");   // no-op rename keeps the answer
  EXPECT_EQ(ds.FindField("ID"), id);

  db::TField* note = ds.FieldByName("NOTE");
  ds.Fields().Move(ds.Fields().IndexOf(note), 0);
  EXPECT_EQ(ds.FindField("NOTE"), note);
  ds.Fields().Remove(note);
  EXPECT_EQ(ds.FindField("NOTE"), nullptr);
  ds.Fields().Add(note);
  EXPECT_EQ(ds.FindField("note"), note);
}

TEST(FieldLookup, FindsEveryFieldAmongMany) {
  db::TRowsetDataSet ds;
  for (int i = 0; i < 300; ++i) ds.FieldDefs().Add("F" + std::to_string(i), db::ftInteger);
  ds.Open();
  ASSERT_EQ(ds.Fields().Count(), 300);
  for (int i = 0; i < 300; ++i) {
    db::TField* f = ds.FindField("f" + std::to_string(i));
    ASSERT_NE(f, nullptr) << i;
    EXPECT_EQ(f, ds.Fields()[i]);
  }
  EXPECT_EQ(ds.FindField("F300"), nullptr);
}

}  // namespace
